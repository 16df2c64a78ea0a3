#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

// Settings reachable through commands must never put a NaN or an infinity into
// the running mean (it would stay there forever), nor hang a frame.
namespace {

// Every rig here keeps non-finite samples, so a pixel that comes out finite was
// finite in every sample.
PathTraceOptions
keepNonFinite()
{
  PathTraceOptions options;
  options.dropNonFiniteSamples = false;
  return options;
}

class RenderRobustness : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  GlTestContext gl;
};

TEST_F(RenderRobustness, ConstantChannelRendersFinitePixels)
{
  // Channel 0 constant everywhere (min == max); channel 1 a sphere.
  auto sphere = makeSphereVolume(16, 1);
  auto volume =
    makeTestVolume(16, 16, 16, 2, [&](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
      return c == 0 ? 1234 : sphere->channel(0)->data[(z * 16 + y) * 16 + x];
    });
  ASSERT_EQ(volume->channel(0)->min, volume->channel(0)->max);
  for (int shading : { 0, 1, 2 }) {
    PathTraceRig rig(volume, 24, 24, true, keepNonFinite());
    rig.settings.shadingType = shading;
    rig.frame(4);
    const auto acc = rig.accumulation();
    EXPECT_TRUE(allFinite(acc)) << "shading " << shading;
    EXPECT_GT(meanAlpha(acc), 0.05f) << "the sphere channel still scatters";
  }
}

TEST_F(RenderRobustness, ZeroGradientRendersFinitePixels)
{
  // A uniform block that fills the box: inside it every gradient is zero. The
  // lookup table maps the constant value to full opacity.
  auto volume = makeTestVolume(16, 16, 16, 2, [](uint32_t c, uint32_t x, uint32_t, uint32_t) -> uint16_t {
    return c == 0 ? 40000 : static_cast<uint16_t>(x * 1000); // channel 1 keeps min < max
  });
  for (int shading : { 0, 1, 2 }) {
    PathTraceRig rig(volume, 24, 24, false, keepNonFinite());
    volume->channel(0)->lut.assign(256, 1.0f);
    rig.scene.enabled[1] = false;
    rig.settings.shadingType = shading;
    rig.settings.dirtyFlags.SetDirty(TransferFunctionDirty | ChannelsDirty);
    rig.frame(4);
    const auto acc = rig.accumulation();
    EXPECT_TRUE(allFinite(acc)) << "shading " << shading;
    EXPECT_GT(meanAlpha(acc), 0.5f) << "shading " << shading;
  }
}

struct SettingCase
{
  const char* name;
  std::function<void(PathTraceRig&)> apply;
};

TEST_F(RenderRobustness, ReachableSettingsKeepEveryPixelFinite)
{
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto lights = [](PathTraceRig& r, std::function<void(Light&)> f) {
    for (int i = 0; i < r.scene.lighting.m_numLights; ++i) {
      f(r.scene.lighting.m_lights[i]);
    }
    r.settings.dirtyFlags.SetDirty(LightsDirty);
  };
  const SettingCase cases[] = {
    { "zero-size lights",
      [&](PathTraceRig& r) { lights(r, [](Light& l) { l.m_width = l.m_height = 0.0f; }); } },
    { "zero light distance", [&](PathTraceRig& r) { lights(r, [](Light& l) { l.m_distance = 0.0f; }); } },
    { "black lights",
      [&](PathTraceRig& r) {
        lights(
          r, [](Light& l) { l.m_colorIntensity = l.m_colorTopIntensity = l.m_colorMiddleIntensity = 0.0f; });
      } },
    { "zero exposure", [](PathTraceRig& r) { r.camera.m_exposure = 0.0f; } },
    { "negative exposure", [](PathTraceRig& r) { r.camera.m_exposure = -1.0f; } },
    { "density 0", [](PathTraceRig& r) { r.settings.densityScale = 0.0f; } },
    { "negative density", [](PathTraceRig& r) { r.settings.densityScale = -5.0f; } },
    { "infinite density", [=](PathTraceRig& r) { r.settings.densityScale = inf; } },
    { "NaN density", [=](PathTraceRig& r) { r.settings.densityScale = nan; } },
    { "huge density", [](PathTraceRig& r) { r.settings.densityScale = 1e30f; } },
    { "glossiness 0",
      [](PathTraceRig& r) {
        r.scene.glossiness.fill(0.0f);
        r.scene.specular.fill(glm::vec3(1.0f));
        r.settings.shadingType = 0;
      } },
    { "negative glossiness",
      [](PathTraceRig& r) {
        r.scene.glossiness.fill(-3.0f);
        r.scene.specular.fill(glm::vec3(1.0f));
        r.settings.shadingType = 0;
      } },
    { "huge glossiness", [](PathTraceRig& r) { r.scene.glossiness.fill(1e20f); } },
    { "gradient factor NaN", [=](PathTraceRig& r) { r.settings.gradientFactor = nan; } },
    { "aperture with focus 0",
      [](PathTraceRig& r) {
        r.camera.m_apertureSize = 0.1f;
        r.camera.m_focalDistance = 0.0f;
      } },
    { "orthographic",
      [](PathTraceRig& r) {
        r.camera.m_projection = Orthographic;
        r.camera.Update();
      } },
    { "empty clip region",
      [](PathTraceRig& r) {
        r.scene.clipRegion.min = glm::vec3(0.5f);
        r.scene.clipRegion.max = glm::vec3(0.5f);
      } },
    { "inverted clip region",
      [](PathTraceRig& r) {
        r.scene.clipRegion.min = glm::vec3(1.0f);
        r.scene.clipRegion.max = glm::vec3(0.0f);
      } },
    { "opacity NaN", [=](PathTraceRig& r) { r.scene.opacity.fill(nan); } },
    { "emissive infinite", [=](PathTraceRig& r) { r.scene.emissive.fill(glm::vec3(inf)); } },
    { "diffuse NaN", [=](PathTraceRig& r) { r.scene.diffuse.fill(glm::vec3(nan)); } },
    { "light colour infinite",
      [&](PathTraceRig& r) { lights(r, [=](Light& l) { l.m_color = l.m_colorTop = glm::vec3(inf); }); } },
  };
  auto volume = makeSphereVolume(16, 3);
  for (const auto& c : cases) {
    PathTraceRig rig(volume, 16, 16, true, keepNonFinite());
    c.apply(rig);
    rig.settings.dirtyFlags.SetDirty(RenderParamsDirty);
    rig.frame(3);
    EXPECT_TRUE(allFinite(rig.accumulation())) << c.name;
    EXPECT_FALSE(rig.renderer->readImage().isNull()) << c.name;
  }
}

// Step sizes that would never leave the box are raised to a hundredth of a voxel
// and every march is bounded by the clipped box's diagonal, so these finish (the
// test's time limit catches a hang).
TEST_F(RenderRobustness, DegenerateStepSizesFinishTheFrame)
{
  auto volume = makeSphereVolume(12, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float step : { 0.0f, -1.0f, 1e-30f, nan }) {
    PathTraceRig rig(volume, 16, 16, true, keepNonFinite());
    rig.settings.primaryStepSize = step;
    rig.settings.secondaryStepSize = step;
    rig.settings.densityScale = 0.01f; // most rays cross the whole box
    rig.frame(1);
    const auto acc = rig.accumulation();
    EXPECT_TRUE(allFinite(acc)) << step;
    EXPECT_EQ(rig.settings.iterationCount, 1) << step;
  }
}

// A zero-size area light keeps its power and lights the scene as the point light
// it tends to, instead of dividing by a zero area.
TEST_F(RenderRobustness, ZeroSizeAreaLightLightsLikeATinyOne)
{
  auto volume = makeSphereVolume(16, 1);
  auto luminance = [&](float size) {
    PathTraceRig rig(volume, 24, 24, true, keepNonFinite());
    Light& sky = rig.scene.lighting.m_lights[0];
    sky.m_colorTopIntensity = sky.m_colorMiddleIntensity = sky.m_colorBottomIntensity = 0.0f;
    Light& area = rig.scene.lighting.m_lights[1];
    area.m_width = area.m_height = size;
    rig.settings.shadingType = 1;
    rig.settings.dirtyFlags.SetDirty(LightsDirty);
    rig.frame(24);
    const auto acc = rig.accumulation();
    EXPECT_TRUE(allFinite(acc)) << size;
    double y = 0;
    for (size_t i = 1; i < acc.size(); i += 4) {
      y += acc[i];
    }
    return y;
  };
  const double point = luminance(0.0f);
  const double tiny = luminance(0.01f);
  EXPECT_GT(point, 0.0);
  EXPECT_NEAR(point, tiny, 0.25 * tiny);
}

TEST_F(RenderRobustness, IterationsPerFrameAreBounded)
{
  PathTraceRig rig(makeSphereVolume(8, 1), 8, 8, true, keepNonFinite());
  rig.frame(1 << 30);
  EXPECT_EQ(rig.settings.iterationCount, 1024);
  rig.frame(-5);
  EXPECT_EQ(rig.settings.iterationCount, 1024);
}

} // namespace
