/*
 * Runs each test twice through GoogleTest parameters, once in composite and once in
 * maximum-intensity mode, with a GL context held by the fixture. All but the shader build test
 * wrap a small synthetic volume in a RayMarchRig, set the mode, disturb the camera, scene or
 * volume, and judge the result from rendered frames. Where a LogCapture is used it is created
 * before the rig or program, so messages from construction count too.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/GLBasicVolumeShader.h"
#include "renderlib/render/raymarch/Image3Dv33.h"
#include "renderlib/render/raymarch/RenderGL.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"
#include "support/RayMarchRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

// Input the path tracer already survives must not break the single-pass renderer either:
// each case renders without a GL error, a crash or a hang, in both modes.
namespace {

constexpr int kSize = 48;

class RenderGLGuards : public ::testing::TestWithParam<RayMarchMode>
{
protected:
  void SetUp() override
  {
    // Skipping in SetUp also keeps the test body from running, so a machine without a context
    // reports a skip and not a failure.
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  // A fixture member outlives the locals of a test body, so the context still exists when a rig or
  // program is destroyed.
  GlTestContext gl;
};

// Supplies the last part of the test name, which GoogleTest requires to be unique. Any mode other
// than maximum intensity becomes "Composite", so a third mode needs its own branch here.
std::string
modeName(const ::testing::TestParamInfo<RayMarchMode>& info)
{
  return info.param == RayMarchMode_MaxIntensity ? "MaximumIntensity" : "Composite";
}

// Bright cube centred in a dark volume, the same in every channel. For size 8, lo is 2 and hi is
// 6, so voxels 2 to 5 on each axis hold 60000.
std::shared_ptr<ImageXYZC>
filledCube(uint32_t size, uint32_t channels)
{
  return makeTestVolume(
    size, size, size, channels, [size](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
      const uint32_t lo = size / 4;
      const uint32_t hi = size - lo;
      return (x >= lo && x < hi && y >= lo && y < hi && z >= lo && z < hi) ? 60000 : 0;
    });
}

TEST_P(RenderGLGuards, DegenerateCamerasDrawNothingWrong)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    const char* name;
    std::function<void(Camera&)> apply;
  } rows[] = {
    { "eye on the target", [](Camera& c) { c.m_from = c.m_target; } },
    { "up along the view", [](Camera& c) { c.m_up = c.m_target - c.m_from; } },
    { "zero up", [](Camera& c) { c.m_up = glm::vec3(0.0f); } },
    { "zero field of view", [](Camera& c) { c.m_fieldOfView = 0.0f; } },
    { "straight field of view", [](Camera& c) { c.m_fieldOfView = 180.0f; } },
    { "near equals far", [](Camera& c) { c.m_near = c.m_far = 1.0f; } },
    { "zero orthographic scale",
      [](Camera& c) {
        c.m_projection = Orthographic;
        c.m_orthoScale = 0.0f;
      } },
    { "non-finite eye", [nan](Camera& c) { c.m_from = glm::vec3(nan, 0.0f, 1.0f); } },
    { "huge exposure", [](Camera& c) { c.m_exposure = 1e30f; } },
  };
  for (const auto& row : rows) {
    // A new log and rig per row keep one bad camera from affecting the next.
    LogCapture log;
    RayMarchRig rig(filledCube(8, 1), kSize, kSize);
    rig.settings.rayMarchMode = GetParam();
    row.apply(rig.camera);
    rig.camera.Update();
    rig.frame();
    // The second frame repeats the bad camera on a renderer that has already drawn with it. Only a
    // non-null image is required, as the rows have no common expected picture.
    const QImage f = rig.frame();
    EXPECT_FALSE(log.contains("GL error")) << row.name;
    EXPECT_FALSE(f.isNull()) << row.name;
    // And a usable camera afterwards draws again.
    rig.camera = Camera();
    // Replacing the camera discards its film size and scene bounds, so both are restored before
    // framing.
    rig.camera.m_film.SetSize(kSize, kSize);
    rig.camera.m_sceneBoundingBox = rig.scene.boundingBox;
    rig.camera.FrameScene();
    EXPECT_GT(litPixels(rig.frame()), 0) << row.name;
  }
}

TEST_P(RenderGLGuards, EmptyOrZeroSizeClipRegionShowsNothing)
{
  // The reversed box would span 0.4 to 0.6 if its ends were swapped, cutting through the bright
  // cube, so a renderer that reorders the corners fails here.
  const BoundingBox rows[] = {
    { glm::vec3(0.6f, 0.0f, 0.0f), glm::vec3(0.4f, 1.0f, 1.0f) }, // reversed in x
    { glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(0.5f, 1.0f, 1.0f) }, // zero width
    { glm::vec3(0.5f), glm::vec3(0.5f) },                         // a point
    { glm::vec3(1.5f), glm::vec3(2.0f) },                         // outside the volume
  };
  for (const BoundingBox& clip : rows) {
    LogCapture log;
    RayMarchRig rig(filledCube(8, 1), kSize, kSize);
    rig.settings.rayMarchMode = GetParam();
    // Proves the volume is visible unclipped; otherwise a frame black for another reason would
    // pass.
    ASSERT_GT(litPixels(rig.frame()), 0);
    rig.scene.clipRegion = clip;
    rig.settings.dirtyFlags.SetDirty(RoiDirty);
    EXPECT_EQ(litPixels(rig.frame()), 0) << clip.min.x << " " << clip.max.x;
    EXPECT_FALSE(log.contains("GL error"));
  }
}

TEST_P(RenderGLGuards, SingleVoxelVolume)
{
  LogCapture log;
  RayMarchRig rig(
    makeTestVolume(1, 1, 1, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) -> uint16_t { return 9; }),
    kSize,
    kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(0, 1, 0));
  // A constant channel reads table entry 0.
  rig.scene.volume->channel(0)->lut.assign(256, 1.0f);
  const glm::ivec3 centre = pixelAt(rig.frame(), kSize / 2, kSize / 2);
  EXPECT_GT(centre.g, 100);
  EXPECT_EQ(centre.r, 0);
  EXPECT_FALSE(log.contains("GL error"));
}

// All 32 channel slots shown: every one takes part (the last one is the only blue one).
TEST_P(RenderGLGuards, ThirtyTwoChannelsAllShown)
{
  LogCapture log;
  RayMarchRig rig(filledCube(8, 32), kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  for (int c = 0; c < 32; ++c) {
    rig.scene.enabled[size_t(c)] = true;
    rig.scene.opacity[size_t(c)] = 1.0f;
    // The channels hold identical voxels, so colour alone tells them apart: if slot 31 were
    // dropped, blue at the centre would be 0.
    rig.scene.diffuse[size_t(c)] = c == 31 ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
  }
  const glm::ivec3 centre = pixelAt(rig.frame(), kSize / 2, kSize / 2);
  EXPECT_GT(centre.r, 100);
  EXPECT_GT(centre.b, 100);
  EXPECT_EQ(centre.g, 0);
  EXPECT_FALSE(log.contains("GL error"));
  EXPECT_FALSE(log.contains("Failed to"));
}

// A volume with a side beyond the 3-D texture limit is refused with one clear error;
// frames stay black and raise no GL error, however many are drawn.
TEST_P(RenderGLGuards, VolumeBeyondTheTextureLimitIsRefused)
{
  GLint max3d = 0;
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
  // A failed query would leave 0 and make the volume below one voxel wide, well within the limit.
  ASSERT_GT(max3d, 0);
  LogCapture log;
  // Only x is oversized, which keeps memory small: a limit of 16384 gives 16385 * 2 * 2 = 65540
  // voxels.
  auto volume =
    makeTestVolume(uint32_t(max3d) + 1, 2, 2, 1, [](uint32_t, uint32_t x, uint32_t, uint32_t) -> uint16_t {
      return uint16_t(x % 60000);
    });
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(1));
  for (int i = 0; i < 3; ++i) {
    // Raising the flags before each frame gives the renderer a reason to retry, so a refusal that
    // is not remembered would be logged three times.
    rig.settings.dirtyFlags.SetDirty(ChannelsDirty | RenderParamsDirty);
    EXPECT_EQ(litPixels(rig.frame()), 0);
  }
  int refusals = 0;
  for (const std::string& line : log.lines()) {
    refusals +=
      line.find("is not drawn: a side exceeds the largest 3-D texture") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_FALSE(log.contains("GL error"));
  EXPECT_FALSE(rig.renderer->drawable()->usable());
  EXPECT_EQ(rig.renderer->fuseCount(), 0);
}

// A new volume in the scene (or VolumeDataDirty) rebuilds the drawable on it.
TEST_P(RenderGLGuards, NewVolumeRebuildsTheDrawable)
{
  RayMarchRig rig(filledCube(8, 1), kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  const QImage first = rig.frame();
  auto other = makeTestVolume(
    8, 8, 8, 1, [](uint32_t, uint32_t x, uint32_t, uint32_t) -> uint16_t { return x < 2 ? 60000 : 0; });
  // Sharing the table contents leaves the voxels as the difference between the two images: a slab
  // at x below 2 against a centred cube.
  other->channel(0)->lut = rig.scene.volume->channel(0)->lut;
  rig.scene.volume = other;
  // No dirty flag is raised for the swap, so the renderer has to notice the new volume pointer
  // itself.
  const QImage second = rig.frame();
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.renderer->drawable()->volume(), other);
  rig.settings.dirtyFlags.SetDirty(VolumeDataDirty);
  EXPECT_EQ(rig.frame(), second);
  // One fuse each for the first volume, the swap and the dirty flag; extra ones are allowed.
  EXPECT_GE(rig.renderer->fuseCount(), 3);
}

// Every program variant compiles and links.
TEST_P(RenderGLGuards, EveryProgramBuilds)
{
  LogCapture log;
  for (bool slices : { false, true }) {
    // Starts at zero groups and includes the maximum, giving kMaxMipGroups + 1 programs with
    // slices and as many without.
    for (int groups = 0; groups <= GLBasicVolumeShader::kMaxMipGroups; ++groups) {
      GLBasicVolumeShader program(groups, slices);
      EXPECT_TRUE(program.isLinked()) << groups << " groups" << (slices ? ", slices" : "");
      EXPECT_EQ(program.positionAttribute(), 0);
    }
  }
  EXPECT_FALSE(log.contains("Failed to"));
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         RenderGLGuards,
                         ::testing::Values(RayMarchMode_Composite, RayMarchMode_MaxIntensity),
                         modeName);

} // namespace
