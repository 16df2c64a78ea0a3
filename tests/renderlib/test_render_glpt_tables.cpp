#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The march reads the lookup tables from a uniform copy; these tests hold it to
// the table textures it stands in for, through every way a table changes.
namespace {

class RenderTablesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  // A rig whose program fetches the tables from their textures.
  static std::unique_ptr<PathTraceRig> textureRig(std::shared_ptr<ImageXYZC> volume, int size)
  {
    PathTraceOptions options;
    options.tablesFromTextures = true;
    return std::make_unique<PathTraceRig>(volume, size, size, false, options);
  }

  GlTestContext gl;
};

// Largest absolute difference of two running means of the same size.
float
largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
  EXPECT_EQ(a.size(), b.size());
  float worst = 0.0f;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst;
}

// Tables with structure between their entries: a hard step, a ramp, a comb, so
// that the filter position and weights matter.
std::vector<float>
table(int kind)
{
  std::vector<float> t(256, 0.0f);
  for (int i = 0; i < 256; ++i) {
    switch (kind) {
      case 0:
        t[i] = i >= 90 ? 1.0f : 0.0f;
        break;
      case 1:
        t[i] = i < 60 ? 0.0f : (i - 60) / 195.0f;
        break;
      default:
        t[i] = (i / 7) % 2 ? 0.8f : 0.05f;
        break;
    }
  }
  return t;
}

TEST_F(RenderTablesTest, UniformTablesRenderAsTheTableTextures)
{
  auto volume = makeSphereVolume(20, 3);
  auto reference = textureRig(volume, 32);
  PathTraceRig uniforms(volume, 32, 32, false);
  for (PathTraceRig* rig : { reference.get(), &uniforms }) {
    rig->scene.enabled[1] = true;
    rig->scene.enabled[2] = true;
  }
  // Both rigs render the same passes, so their random sequences stay in step.
  for (int kind = 0; kind < 3; ++kind) {
    for (uint32_t c = 0; c < 3; ++c) {
      volume->channel(c)->lut = table((kind + static_cast<int>(c)) % 3);
    }
    for (PathTraceRig* rig : { reference.get(), &uniforms }) {
      rig->settings.dirtyFlags.SetDirty(ChannelsDirty | TransferFunctionDirty);
      rig->frame(3);
    }
    const auto image = uniforms.accumulation();
    EXPECT_GT(meanAlpha(image), 0.05f) << "table kind " << kind;
    EXPECT_LE(largestDifference(reference->accumulation(), image), 1e-5f) << "table kind " << kind;
  }
}

// A table change reaches the uniform copy: making every table 0 empties the image,
// and restoring one shows its channel again, also after the shown channels change
// so that it moves to another slot.
TEST_F(RenderTablesTest, TableChangesReachTheMarch)
{
  auto volume = makeSphereVolume(16, 2);
  for (uint32_t c = 0; c < 2; ++c) {
    volume->channel(c)->lut = table(1);
  }
  PathTraceRig rig(volume, 24, 24, false);
  rig.scene.enabled[1] = true;
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty | TransferFunctionDirty);
  rig.frame(2);
  EXPECT_GT(meanAlpha(rig.accumulation()), 0.05f);

  for (uint32_t c = 0; c < 2; ++c) {
    volume->channel(c)->lut = std::vector<float>(256, 0.0f);
  }
  rig.settings.dirtyFlags.SetDirty(TransferFunctionDirty);
  rig.frame(2);
  for (float v : rig.accumulation()) {
    ASSERT_EQ(v, 0.0f);
  }

  volume->channel(1)->lut = table(0);
  rig.settings.dirtyFlags.SetDirty(TransferFunctionDirty);
  rig.frame(2);
  EXPECT_GT(meanAlpha(rig.accumulation()), 0.05f);

  // Channel 1 alone: it is now slot 0, whose table was channel 0's zeros.
  rig.scene.enabled[0] = false;
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
  rig.frame(2);
  EXPECT_GT(meanAlpha(rig.accumulation()), 0.05f);
}

} // namespace
