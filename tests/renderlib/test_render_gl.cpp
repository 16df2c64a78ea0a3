#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/GLBasicVolumeShader.h"
#include "renderlib/render/raymarch/Image3Dv33.h"
#include "renderlib/render/raymarch/RenderGL.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"
#include "support/RayMarchRig.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr int kSize = 64;

class RenderGLTest : public ::testing::TestWithParam<RayMarchMode>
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

std::string
modeName(const ::testing::TestParamInfo<RayMarchMode>& info)
{
  return info.param == RayMarchMode_MaxIntensity ? "MaximumIntensity" : "Composite";
}

// One bright voxel in the middle of an empty 9^3 volume, in channel `bright`; the other
// channels hold nothing.
std::shared_ptr<ImageXYZC>
centreVoxel(uint32_t channels, uint32_t bright)
{
  return makeTestVolume(
    9, 9, 9, channels, [bright](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
      return (c == bright && x == 4 && y == 4 && z == 4) ? 60000 : 0;
    });
}

bool
dominates(const glm::ivec3& p, int component)
{
  for (int j = 0; j < 3; ++j) {
    if (j != component && p[j] * 4 > p[component]) {
      return false;
    }
  }
  return p[component] > 60;
}

TEST_P(RenderGLTest, ProgramsBuildAndDrawWithoutErrors)
{
  LogCapture log;
  RayMarchRig rig(centreVoxel(1, 0), kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.frame();
  EXPECT_FALSE(log.contains("Failed to"));
  EXPECT_FALSE(log.contains("GL error"));
  EXPECT_FALSE(log.contains("RenderGL:"));
}

// A single bright voxel shows at the centre of the frame in its channel's colour, and a
// ray that misses the box leaves the black background.
TEST_P(RenderGLTest, CentreVoxelShowsAtTheCentreInItsColour)
{
  const struct
  {
    uint32_t channel;
    glm::vec3 colour;
    int component;
    ProjectionType projection;
  } rows[] = {
    { 0, { 1, 0, 0 }, 0, Perspective },
    { 1, { 0, 1, 0 }, 1, Perspective },
    { 2, { 0, 0, 1 }, 2, Orthographic },
  };
  for (const auto& row : rows) {
    RayMarchRig rig(centreVoxel(3, row.channel), kSize, kSize);
    rig.settings.rayMarchMode = GetParam();
    rig.camera.m_projection = row.projection;
    rig.camera.FrameScene();
    for (int c = 0; c < 3; ++c) {
      rig.scene.enabled[size_t(c)] = true;
      rig.scene.opacity[size_t(c)] = 1.0f;
      rig.scene.diffuse[size_t(c)] = glm::vec3(1.0f);
    }
    rig.scene.diffuse[row.channel] = row.colour;
    const QImage f = rig.frame();
    const glm::ivec3 centre = pixelAt(f, kSize / 2, kSize / 2);
    EXPECT_TRUE(dominates(centre, row.component))
      << "channel " << row.channel << ": centre " << centre.r << "," << centre.g << "," << centre.b;
    EXPECT_EQ(pixelAt(f, 0, 0), glm::ivec3(0)) << "channel " << row.channel;
    EXPECT_EQ(pixelAt(f, kSize - 1, kSize - 1), glm::ivec3(0)) << "channel " << row.channel;
    // Only the neighbourhood of the voxel is lit.
    EXPECT_LT(litPixels(f), kSize * kSize / 8) << "channel " << row.channel;
  }
}

// Toggling a channel changes the frame and fuses again; orbiting the camera changes the
// frame without a fuse.
TEST_P(RenderGLTest, ChannelToggleFusesCameraOrbitDoesNot)
{
  auto volume = makeTestVolume(16, 16, 16, 2, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    const bool left = x < 8;
    return (c == 0) == left && y > 3 && y < 12 && z > 3 && z < 12 ? 50000 : 0;
  });
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.scene.enabled[0] = rig.scene.enabled[1] = true;
  rig.scene.diffuse[0] = glm::vec3(1, 0, 0);
  rig.scene.diffuse[1] = glm::vec3(0, 1, 0);
  rig.scene.opacity[0] = rig.scene.opacity[1] = 1.0f;
  const QImage both = rig.frame();
  const int fusesAfterFirst = rig.renderer->fuseCount();
  EXPECT_EQ(fusesAfterFirst, 1);

  rig.camera.Orbit(20.0f, 30.0f);
  rig.camera.Update();
  rig.settings.dirtyFlags.SetDirty(CameraDirty);
  const QImage orbited = rig.frame();
  EXPECT_NE(orbited, both);
  EXPECT_EQ(rig.renderer->fuseCount(), fusesAfterFirst);

  // A raised bit with nothing changed fuses nothing either.
  rig.settings.dirtyFlags.SetDirty(RenderParamsDirty | TransferFunctionDirty);
  EXPECT_EQ(rig.frame(), orbited);
  EXPECT_EQ(rig.renderer->fuseCount(), fusesAfterFirst);

  rig.scene.enabled[1] = false;
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
  const QImage redOnly = rig.frame();
  EXPECT_NE(redOnly, orbited);
  EXPECT_EQ(rig.renderer->fuseCount(), fusesAfterFirst + 1);
  int green = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      green = std::max(green, pixelAt(redOnly, x, y).g);
    }
  }
  EXPECT_LT(green, 8);

  // A new lookup table changes what is shown.
  rig.scene.volume->channel(0)->lut.assign(256, 0.0f);
  rig.settings.dirtyFlags.SetDirty(TransferFunctionDirty);
  EXPECT_EQ(litPixels(rig.frame()), 0);
  EXPECT_EQ(rig.renderer->fuseCount(), fusesAfterFirst + 2);
}

// A colour change shows at the next frame, whichever bit (if any) announced it; in the
// projection the colours are applied at draw time and need no fuse at all.
TEST_P(RenderGLTest, ColourChangeShowsAtTheNextFrame)
{
  RayMarchRig rig(centreVoxel(1, 0), kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(1, 0, 0));
  EXPECT_TRUE(dominates(pixelAt(rig.frame(), kSize / 2, kSize / 2), 0));
  const int fuses = rig.renderer->fuseCount();
  rig.scene.diffuse[0] = glm::vec3(0, 0, 1); // as the colour commands do: no bit
  EXPECT_TRUE(dominates(pixelAt(rig.frame(), kSize / 2, kSize / 2), 2));
  EXPECT_EQ(rig.renderer->fuseCount(), fuses + (GetParam() == RayMarchMode_Composite ? 1 : 0));
}

// Every ray reaches the far side of the box: seen along the cube's diagonal (longer than
// the 512 steps of a unit), a voxel block in the far corner still shows.
TEST_P(RenderGLTest, DiagonalRaysReachTheFarCorner)
{
  auto volume = makeTestVolume(16, 16, 16, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    return (x >= 12 && y >= 12 && z >= 12) ? 60000 : 0;
  });
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(1, 1, 1));
  const glm::vec3 centre = rig.scene.boundingBox.center();
  rig.camera.m_target = centre;
  rig.camera.m_from = centre - glm::vec3(1.2f);
  rig.camera.m_up = glm::vec3(0, 1, 0);
  rig.camera.Update();
  const glm::ivec3 p = pixelAt(rig.frame(), kSize / 2, kSize / 2);
  EXPECT_GT(p.r, 60) << p.r << "," << p.g << "," << p.b;
}

// With the eye inside the box the march starts at the eye and shows what lies ahead.
TEST_P(RenderGLTest, EyeInsideTheBoxSeesAhead)
{
  auto volume = makeTestVolume(16, 16, 16, 1, [](uint32_t, uint32_t, uint32_t, uint32_t z) -> uint16_t {
    return z < 4 ? 60000 : 0; // a slab at the back (low z)
  });
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(1, 1, 1));
  const glm::vec3 centre = rig.scene.boundingBox.center();
  rig.camera.m_from = centre;
  rig.camera.m_target = centre - glm::vec3(0, 0, 1); // looking towards the slab
  rig.camera.Update();
  EXPECT_GT(litPixels(rig.frame()), kSize * kSize / 2);
  rig.camera.m_target = centre + glm::vec3(0, 0, 1); // the slab is behind the eye
  rig.camera.Update();
  EXPECT_EQ(litPixels(rig.frame()), 0);
}

// Seen along each axis, the textures are laid out with that axis first; a block in one
// corner of the volume shows in the corner of the frame where it belongs.
TEST_P(RenderGLTest, CornerBlockShowsWhereItBelongsAlongEachAxis)
{
  auto volume = makeTestVolume(16, 12, 8, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    return (x >= 11 && y >= 8 && z < 3) ? 60000 : 0;
  });
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = GetParam();
  rig.showOnly(0, glm::vec3(1, 1, 1));
  const glm::vec3 centre = rig.scene.boundingBox.center();
  const struct
  {
    glm::vec3 eye; // direction from the centre
    glm::vec3 up;
    int axis;        // laid out first
    bool right, top; // where the block shows
  } rows[] = {
    { { 0, 0, 1 }, { 0, 1, 0 }, 2, true, true },  // x right, y up; z towards the eye
    { { 1, 0, 0 }, { 0, 1, 0 }, 0, true, true },  // screen right is -z, y up
    { { 0, 1, 0 }, { 0, 0, -1 }, 1, true, true }, // screen right is +x, up is -z
  };
  for (const auto& row : rows) {
    rig.camera.m_target = centre;
    rig.camera.m_from = centre + 2.5f * row.eye;
    rig.camera.m_up = row.up;
    rig.camera.Update();
    const QImage f = rig.frame();
    EXPECT_EQ(rig.renderer->drawable()->layout()[0], row.axis);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (pixelAt(f, x, y).r > 40) {
          sx += x;
          sy += y;
          n += 1;
        }
      }
    }
    ASSERT_GT(n, 0) << "axis " << row.axis;
    EXPECT_EQ(sx / n > kSize / 2, row.right) << "axis " << row.axis << " centroid x " << sx / n;
    EXPECT_EQ(sy / n < kSize / 2, row.top) << "axis " << row.axis << " centroid y " << sy / n;
  }
}

// The composite march's brightness against the emission-absorption sum worked out here:
// a 9^3 volume whose every voxel sits at table level L, its centre ray running along -z.
// That ray crosses 0.998 of the unit cube in 128 steps (128 per unit), each of opacity
// a = 1 - (1 - D * x^1.3657)^(256 * step) with x = L / 255 and D the density, and colour
// x * B * a with B the brightness (2 - exposure); the march leaves colour
// x * B * (1 - q) and opacity 1 - q, q = (1 - a)^128, which the display lays over black
// (colour times opacity). The cases keep a * 128 near 1, where a sample's opacity shows
// in the pixel: reading a neighbouring level's depth moves the dim levels by several
// 8-bit steps.
TEST_F(RenderGLTest, CompositeBrightnessFollowsTheOpacityOfEachLevelInEitherProjection)
{
  const struct
  {
    int level;
    float densityScale;
    float exposure;
  } rows[] = {
    { 4, 150.0f, -10.0f },
    { 16, 20.0f, -4.0f },
    { 64, 3.0f, 0.0f },
    { 200, 1.2f, 1.0f },
  };
  // Both projections: a step's opacity follows the length it covers in the cube, so the
  // orthographic view (whose rays advance two cube units per unit of ray parameter) is
  // as dense as the perspective one.
  for (const auto& row : rows) {
    for (ProjectionType projection : { Perspective, Orthographic }) {
      auto volume =
        makeTestVolume(9, 9, 9, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) -> uint16_t { return 1000; });
      RayMarchRig rig(volume, kSize, kSize);
      rig.camera.m_projection = projection;
      rig.showOnly(0, glm::vec3(1.0f));
      rig.scene.volume->channel(0)->lut.assign(256, (float(row.level) + 0.5f) / 255.0f);
      rig.settings.densityScale = row.densityScale;
      rig.camera.m_exposure = row.exposure;
      const glm::vec3 centre = rig.scene.boundingBox.center();
      rig.camera.m_target = centre;
      rig.camera.m_from = centre + glm::vec3(0.0f, 0.0f, 3.0f);
      rig.camera.m_up = glm::vec3(0, 1, 0);
      rig.camera.Update();
      const glm::ivec3 p = pixelAt(rig.frame(), kSize / 2, kSize / 2);

      const double x = row.level / 255.0;
      const double y = std::min(1.0, row.densityScale / 100.0 * std::pow(x, 1.3657));
      const double step = 0.998 / 128.0;
      const double a = 1.0 - std::pow(1.0 - y, 256.0 * step);
      const double brightness = 2.0 - row.exposure;
      const double opacity = 1.0 - std::pow(1.0 - a, 128.0);
      const double expected = 255.0 * x * brightness * opacity * opacity;
      ASSERT_GT(expected, 20.0) << "level " << row.level
                                << ": the case shows too little to tell levels apart";
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p[c], expected, 2.0)
          << "level " << row.level << " component " << c
          << (projection == Orthographic ? " (orthographic)" : " (perspective)");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         RenderGLTest,
                         ::testing::Values(RayMarchMode_Composite, RayMarchMode_MaxIntensity),
                         modeName);

class RenderGLProjection : public RenderGLTest
{};

// The projection shows each channel's own maximum: a dim green channel behind a bright
// red one on the same rays still shows, where the composite hides it.
TEST_F(RenderGLProjection, DimChannelBehindABrightOneStillShows)
{
  auto volume = makeTestVolume(16, 16, 16, 2, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    if (c == 0) {
      return z >= 10 ? 60000 : 0; // front (the camera looks along -z)
    }
    if (x == 0 && y == 0 && z == 0) {
      return 60000; // the channel's maximum, off the centre ray
    }
    return z < 6 ? 20000 : 0; // behind, a third as bright
  });
  RayMarchRig rig(volume, kSize, kSize);
  rig.scene.enabled[0] = rig.scene.enabled[1] = true;
  rig.scene.diffuse[0] = glm::vec3(1, 0, 0);
  rig.scene.diffuse[1] = glm::vec3(0, 1, 0);
  rig.scene.opacity[0] = rig.scene.opacity[1] = 1.0f;
  rig.settings.densityScale = 100.0f; // an opaque front layer
  const glm::ivec3 composite = pixelAt(rig.frame(), kSize / 2, kSize / 2);
  rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
  const glm::ivec3 mip = pixelAt(rig.frame(), kSize / 2, kSize / 2);
  EXPECT_GT(composite.r, 200);
  EXPECT_LT(composite.g, 20);
  EXPECT_EQ(mip.r, 255);
  // 20000 / 60000 of the table.
  EXPECT_NEAR(mip.g, 255.0 / 3.0, 4.0);
}

// A single plane, and a stack of three, show clearly in the projection: the bright
// square at full brightness, the rest black.
TEST_F(RenderGLProjection, SinglePlaneAndThinStackShowClearly)
{
  for (uint32_t planes : { 1u, 3u }) {
    auto volume =
      makeTestVolume(32, 32, planes, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t) -> uint16_t {
        return (x >= 8 && x < 24 && y >= 8 && y < 24) ? 60000 : 100;
      });
    RayMarchRig rig(volume, kSize, kSize);
    rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
    rig.showOnly(0, glm::vec3(1, 1, 1));
    // Slightly tilted, so the plane is not seen exactly face-on.
    rig.camera.Orbit(10.0f, 10.0f);
    rig.camera.Update();
    const QImage f = rig.frame();
    EXPECT_EQ(pixelAt(f, kSize / 2, kSize / 2), glm::ivec3(255)) << planes << " planes";
    EXPECT_EQ(pixelAt(f, 2, 2), glm::ivec3(0)) << planes << " planes";
    EXPECT_GT(litPixels(f, 200), kSize * kSize / 12) << planes << " planes";
  }
}

// Mode switches: each mode's textures are prepared when it is first drawn again.
TEST_F(RenderGLProjection, SwitchingModesShowsEachModesImage)
{
  RayMarchRig rig(centreVoxel(1, 0), kSize, kSize);
  rig.showOnly(0, glm::vec3(1, 0, 0));
  const QImage composite = rig.frame();
  rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
  const QImage mip = rig.frame();
  EXPECT_NE(mip, composite);
  rig.settings.rayMarchMode = RayMarchMode_Composite;
  EXPECT_EQ(rig.frame(), composite);
  EXPECT_TRUE(dominates(pixelAt(mip, kSize / 2, kSize / 2), 0));
}

// The move per slice the projection's choice of sampling rests on, in voxels: straight
// down the slices none, a tilt of 30 degrees tan(30) (or, along the slices' own
// direction, 1 / tan(30)), doubled when the slices are twice as far apart as the
// voxels are wide; infinite when rays run along the slices or the eye lies between
// the first and the last of them.
TEST(RayMarchLayerSlope, FollowsTheViewInVoxels)
{
  constexpr float kNever = std::numeric_limits<float>::infinity();
  const float t30 = std::tan(glm::radians(30.0f));
  const struct
  {
    const char* name;
    float depthOfZ; // physical size of a voxel along z
    ProjectionType projection;
    glm::vec3 from; // relative to the box centre, in units of the distance 4
    float z, x;     // expected slope for slices along z and along x
    float tolerance;
  } rows[] = {
    { "straight down", 1.0f, Orthographic, { 0, 0, 1 }, 0.0f, kNever, 0.0f },
    { "tilted 30",
      1.0f,
      Orthographic,
      { std::sin(glm::radians(30.0f)), 0, std::cos(glm::radians(30.0f)) },
      t30,
      1.0f / t30,
      1e-4f },
    { "tilted 30, deep z voxels",
      2.0f,
      Orthographic,
      { std::sin(glm::radians(30.0f)), 0, std::cos(glm::radians(30.0f)) },
      2.0f * t30,
      0.5f / t30,
      1e-4f },
    // From 4 above the box centre, the corners 0.499 x 0.25 aside and at most 4 - 0.499
    // below: 0.1248 / 3.501.
    { "perspective from above", 1.0f, Perspective, { 0, 0, 1 }, 0.1248f / 3.501f, kNever, 1e-4f },
    // From 4 beside it (16 cube widths in x): the nearest corners 0.499 x 128 voxels up
    // at (16 - 0.499) x 32 voxels away.
    { "perspective, eye beside the stack",
      1.0f,
      Perspective,
      { 1, 0, 0 },
      kNever,
      0.499f * 4.0f / 15.501f,
      1e-3f },
  };
  for (const auto& row : rows) {
    auto volume =
      makeTestVolume(32, 32, 128, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) -> uint16_t { return 0; });
    volume->setPhysicalSize(1.0f, 1.0f, row.depthOfZ);
    Scene scene;
    scene.volume = volume;
    scene.initSceneFromImage(volume);
    Camera camera;
    camera.m_projection = row.projection;
    const glm::vec3 centre = 0.5f * (scene.boundingBox.min + scene.boundingBox.max);
    camera.m_target = centre;
    camera.m_from = centre + 4.0f * row.from;
    camera.m_up = std::fabs(row.from.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    camera.Update();
    const Image3Dv33 drawable(volume);
    const float z = drawable.layerSlope(camera, scene, 2);
    const float x = drawable.layerSlope(camera, scene, 0);
    if (std::isinf(row.z)) {
      EXPECT_TRUE(std::isinf(z)) << row.name << ": " << z;
    } else {
      EXPECT_NEAR(z, row.z, row.tolerance) << row.name;
    }
    if (std::isinf(row.x)) {
      EXPECT_TRUE(std::isinf(x)) << row.name << ": " << x;
    } else {
      EXPECT_NEAR(x, row.x, row.tolerance) << row.name;
    }
  }
}

// A stack of 128 slices, one square bright on slice 64 only (100 elsewhere); the
// projection reads that slice at its own value wherever a ray crosses it, though no
// ray meets the slice at a voxel centre.
TEST_F(RenderGLProjection, BrightSliceInADeepStackShowsAtItsOwnValue)
{
  auto volume = makeTestVolume(24, 24, 128, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    return (z == 64 && x >= 6 && x < 18 && y >= 6 && y < 18) ? 60000 : 100;
  });
  // Each voxel four times as deep as wide: the box is about as deep as wide.
  volume->setPhysicalSize(1.0f, 1.0f, 0.2f);
  for (ProjectionType projection : { Perspective, Orthographic }) {
    RayMarchRig rig(volume, kSize, kSize);
    rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
    rig.showOnly(0, glm::vec3(1, 1, 1));
    rig.camera.m_projection = projection;
    rig.camera.FrameScene();
    rig.camera.Orbit(7.0f, 11.0f);
    rig.camera.Update();
    const QImage f = rig.frame();
    ASSERT_NE(rig.renderer->drawable(), nullptr);
    EXPECT_TRUE(rig.renderer->drawable()->mipSlices()) << "projection " << projection;
    EXPECT_EQ(pixelAt(f, kSize / 2, kSize / 2), glm::ivec3(255)) << "projection " << projection;
    EXPECT_EQ(pixelAt(f, 0, 0), glm::ivec3(0)) << "projection " << projection;
    // The square, at full value over most of its area.
    EXPECT_GT(litPixels(f, 254), kSize * kSize / 40) << "projection " << projection;
  }
  // A clip region between the centres of slices 63 and 64 (layer coordinates 63.6 to
  // 63.9): no ray crosses a slice, each takes its one sample between the two, at 0.6 to
  // 0.9 of the bright one.
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
  rig.showOnly(0, glm::vec3(1, 1, 1));
  rig.camera.Orbit(7.0f, 11.0f);
  rig.camera.Update();
  rig.scene.clipRegion.min.z = 64.1f / 128.0f;
  rig.scene.clipRegion.max.z = 64.4f / 128.0f;
  const QImage f = rig.frame();
  EXPECT_TRUE(rig.renderer->drawable()->mipSlices());
  const glm::ivec3 centre = pixelAt(f, kSize / 2, kSize / 2);
  EXPECT_GE(centre.r, 150) << centre.r;
  EXPECT_LE(centre.r, 232) << centre.r;
  EXPECT_EQ(pixelAt(f, 1, 1), glm::ivec3(0));
}

// Turning from above the stack (sampled slice by slice) to its side (too few slices
// across for that: the 3-D textures) and back shows the bright slab every time, lays
// the textures out anew each time and never fuses again.
TEST_F(RenderGLProjection, TurningBetweenSlicesAndTheVolumeKeepsTheImage)
{
  auto volume = makeTestVolume(24, 24, 128, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    return (z >= 56 && z < 72 && x >= 4 && x < 20 && y >= 4 && y < 20) ? 60000 : 100;
  });
  volume->setPhysicalSize(1.0f, 1.0f, 0.2f);
  RayMarchRig rig(volume, kSize, kSize);
  rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
  rig.showOnly(0, glm::vec3(0, 1, 0));
  rig.camera.m_projection = Orthographic;
  const glm::vec3 centre = 0.5f * (rig.scene.boundingBox.min + rig.scene.boundingBox.max);
  const struct
  {
    const char* name;
    glm::vec3 from;
    glm::vec3 up;
    bool slices;
  } views[] = {
    { "above", { 0, 0, 3 }, { 0, 1, 0 }, true },
    { "side", { 3, 0, 0 }, { 0, 0, 1 }, false },
    { "above again", { 0, 0.3f, 3 }, { 0, 1, 0 }, true },
  };
  int fuses = -1;
  for (const auto& v : views) {
    rig.camera.m_target = centre;
    rig.camera.m_from = centre + v.from;
    rig.camera.m_up = v.up;
    rig.camera.Update();
    const QImage f = rig.frame();
    EXPECT_EQ(rig.renderer->drawable()->mipSlices(), v.slices) << v.name;
    EXPECT_EQ(pixelAt(f, kSize / 2, kSize / 2), glm::ivec3(0, 255, 0)) << v.name;
    EXPECT_EQ(pixelAt(f, 1, 1), glm::ivec3(0)) << v.name;
    if (fuses < 0) {
      fuses = rig.renderer->fuseCount();
    }
    EXPECT_EQ(rig.renderer->fuseCount(), fuses) << v.name;
  }
}

// Five channels, each bright in its own column of the volume and tinted apart (four
// share a texture, the fifth has one of its own): each column shows in its channel's
// tint, slice by slice in a deep stack and through the volume in a shallow one; with
// the fourth channel hidden the other four fill one texture and still show.
TEST_F(RenderGLProjection, FiveChannelsShowEachInItsTint)
{
  const glm::vec3 tints[5] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 0 }, { 0, 1, 1 } };
  auto count = [](const QImage& f, const glm::vec3& tint) {
    const glm::ivec3 want(tint * 255.0f);
    int n = 0;
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        n += pixelAt(f, x, y) == want ? 1 : 0;
      }
    }
    return n;
  };
  for (uint32_t depth : { 8u, 128u }) {
    auto volume =
      makeTestVolume(20, 20, depth, 5, [](uint32_t c, uint32_t x, uint32_t y, uint32_t) -> uint16_t {
        return (x / 4 == c && y >= 6 && y < 14) ? 60000 : 0;
      });
    volume->setPhysicalSize(1.0f, 1.0f, 20.0f / float(depth));
    RayMarchRig rig(volume, kSize, kSize);
    rig.settings.rayMarchMode = RayMarchMode_MaxIntensity;
    rig.camera.m_projection = Orthographic;
    rig.camera.FrameScene();
    rig.camera.Update();
    for (int c = 0; c < 5; ++c) {
      rig.scene.enabled[size_t(c)] = true;
      rig.scene.diffuse[size_t(c)] = tints[c];
      rig.scene.opacity[size_t(c)] = 1.0f;
    }
    const QImage all = rig.frame();
    EXPECT_EQ(rig.renderer->drawable()->mipSlices(), depth == 128u) << depth << " slices";
    for (int c = 0; c < 5; ++c) {
      EXPECT_GT(count(all, tints[c]), 8) << "channel " << c << ", " << depth << " slices";
    }
    rig.scene.enabled[3] = false;
    rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
    const QImage without = rig.frame();
    EXPECT_EQ(count(without, tints[3]), 0) << depth << " slices";
    for (int c : { 0, 1, 2, 4 }) {
      EXPECT_GT(count(without, tints[c]), 8) << "channel " << c << " without 3, " << depth << " slices";
    }
  }
}

TEST(RayMarchFactory, MakesTheRayMarcherWithoutGL)
{
  RenderSettings settings;
  // No context is current here: construction must not touch GL.
  std::unique_ptr<IRenderWindow> r = makeRenderer(RendererKind::RayMarch, &settings);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(dynamic_cast<RenderGL*>(r.get()), nullptr);
  EXPECT_NE(r->getStatus(), nullptr);
  EXPECT_EQ(rendererKindForType(0), RendererKind::RayMarch);
}

TEST_F(RenderGLProjection, StatisticsAndRenderBegin)
{
  RenderSettings settings;
  RenderGL renderer(&settings);
  QSignalSpy begin(renderer.getStatus(), &RenderStatus::RenderBegin);
  QSignalSpy stats(renderer.getStatus(), &RenderStatus::StatisticChanged);
  RayMarchRig rig(centreVoxel(1, 0), kSize, kSize);
  renderer.setScene(&rig.scene);
  renderer.initialize(kSize, kSize);
  EXPECT_EQ(begin.count(), 1);
  glBindFramebuffer(GL_FRAMEBUFFER, rig.target->id());
  renderer.render(rig.camera);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(stats.count(), 1);
  EXPECT_EQ(stats[0][0].toString(), "Performance");
  EXPECT_EQ(stats[0][1].toString(), "Render Image");
  EXPECT_EQ(stats[0][3].toString(), "ms.");
  renderer.cleanUpResources();
}

} // namespace
