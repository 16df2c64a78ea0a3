/*
 * Checks the scene's plain data without a GL context: bounding box, channel appearance, lights,
 * clip region and dirty flags. Most scene tests go through sceneWith(), which adds the lights
 * first and then loads a volume, so that loading can size the box and aim the lights at its
 * centre. The expected numbers follow from the volume's dimensions and the colour and frame
 * formulas, so a change to a default or a formula shows up here. Each test builds its own objects
 * and shares no state with the others.
 */
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/Light.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>

namespace {

// Builds a 16-bit image, 2 bytes per sample: 100 × 50 × 25 × 1 takes 250000 bytes. The first
// factor is widened to size_t so that the whole product is computed in that type. The sample
// values are not set here, so tests may rely on dimensions only.
std::shared_ptr<ImageXYZC>
makeImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
  const size_t bytes = static_cast<size_t>(x) * y * z * c * 2;
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, ImageXYZC::allocateSamples(bytes));
}

// Compares each component on its own with an absolute tolerance. Failures are not fatal and are
// reported at these lines, so callers that loop add a SCOPED_TRACE to tell which entry failed.
void
expectVec(const glm::vec3& actual, const glm::vec3& expected, float tol = 1e-5f)
{
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// A scene as hosts set it up, showing the given volume.
Scene
sceneWith(const std::shared_ptr<ImageXYZC>& image)
{
  // The lights must exist before the image is loaded: initLights() runs while the box is still
  // empty, and it is initSceneFromImage() that places them around the volume.
  Scene scene;
  scene.initLights();
  scene.volume = image;
  scene.initSceneFromImage(image);
  return scene;
}

} // namespace

TEST(Scene, DefaultsBeforeAVolume)
{
  Scene scene;
  EXPECT_FALSE(scene.volume);
  // Empty is stored as min above max, so a box of zero size at the origin is not taken for it.
  EXPECT_TRUE(scene.boundingBox.isEmpty());
  EXPECT_EQ(scene.boundingBox.min, glm::vec3(FLT_MAX));
  EXPECT_EQ(scene.boundingBox.max, glm::vec3(-FLT_MAX));
  EXPECT_EQ(scene.clipRegion.min, glm::vec3(0.0f));
  EXPECT_EQ(scene.clipRegion.max, glm::vec3(1.0f));
  for (int i = 0; i < Scene::MAX_CHANNELS; ++i) {
    EXPECT_FALSE(scene.enabled[i]);
    EXPECT_EQ(scene.diffuse[i], glm::vec3(0.0f));
    EXPECT_EQ(scene.opacity[i], 0.0f);
  }
  EXPECT_EQ(scene.lighting.m_numLights, 0);
  EXPECT_EQ(scene.channelCount(), 0);
  EXPECT_EQ(scene.selectChannels(), (std::array<int, 4>{ 0, 0, 0, 0 }));
}

TEST(Scene, FiveChannelDefaultAppearance)
{
  // Only the first three of the five channels start enabled, though each gets a colour and full
  // opacity. The fifth is the first whose colour is computed: hue 0.618034 × 6 = 3.708, so green
  // is 1 - 0.708 = 0.292.
  const Scene scene = sceneWith(makeImage(4, 3, 2, 5));
  // HSL (hue 0.618034, s 1, l 0.5): hue sector 3 of 6, green rising to 0.291796.
  const glm::vec3 expected[] = { { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 }, { 1, 0, 0 }, { 0, 0.291796f, 1 } };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    expectVec(scene.diffuse[i], expected[i], 2e-4f);
    EXPECT_EQ(scene.enabled[i], i < 3);
    EXPECT_EQ(scene.opacity[i], 1.0f);
    EXPECT_EQ(scene.glossiness[i], 1.0f);
    EXPECT_EQ(scene.specular[i], glm::vec3(0.0f));
    EXPECT_EQ(scene.emissive[i], glm::vec3(0.0f));
  }
  EXPECT_FALSE(scene.enabled[5]);
  EXPECT_EQ(scene.channelCount(), 5);
}

TEST(Scene, MakeChannelColorsLayout)
{
  // The size is 3 floats for each of n + 3 entries, with a negative n counted as 0: 9 floats for 0
  // and -3, 21 for 4.
  EXPECT_EQ(makeChannelColors(0).size(), 9u);
  EXPECT_EQ(makeChannelColors(-3).size(), 9u);
  const std::vector<float> colors = makeChannelColors(4);
  ASSERT_EQ(colors.size(), 21u);
  // Entries 3i.. are channel i: the walk starts at channel 3 with red.
  EXPECT_FLOAT_EQ(colors[9], 1.0f);
  EXPECT_FLOAT_EQ(colors[10], 0.0f);
  EXPECT_FLOAT_EQ(colors[11], 0.0f);
  // Hue 2 × 0.618034 mod 1 = 0.236068: sector 1, red falling to 0.583592.
  EXPECT_NEAR(colors[15], 0.583592f, 2e-4f);
  EXPECT_NEAR(colors[16], 1.0f, 1e-6f);
  EXPECT_NEAR(colors[17], 0.0f, 1e-6f);
}

// The result has four slots, filled in ascending channel order whatever order the flags were set
// in; a fifth shown channel is dropped. Unused slots hold 0, so the array alone cannot tell an
// empty slot from channel 0.
TEST(Scene, SelectChannels)
{
  struct Case
  {
    std::initializer_list<int> shown;
    std::array<int, 4> expected;
  };
  const Case cases[] = {
    { { 1, 4, 6, 7, 9 }, { 1, 4, 6, 7 } }, { { 2 }, { 2, 0, 0, 0 } },    { {}, { 0, 0, 0, 0 } },
    { { 0, 1, 2 }, { 0, 1, 2, 0 } },       { { 9, 3 }, { 3, 9, 0, 0 } },
  };
  Scene scene = sceneWith(makeImage(2, 2, 2, 10));
  for (const Case& tc : cases) {
    scene.enabled.fill(false);
    for (int c : tc.shown) {
      scene.enabled[c] = true;
    }
    EXPECT_EQ(scene.selectChannels(), tc.expected);
  }
  // Flags past the volume's channel count are not channels of this volume.
  scene.enabled.fill(false);
  // This volume has 10 channels, so index 12 fits the flag array but must not reach a slot.
  scene.enabled[12] = true;
  EXPECT_EQ(scene.selectChannels(), (std::array<int, 4>{ 0, 0, 0, 0 }));
}

TEST(Scene, DefaultLightsForA100x50x25Volume)
{
  const Scene scene = sceneWith(makeImage(100, 50, 25, 1));
  expectVec(scene.boundingBox.min, glm::vec3(0.0f));
  // Sizes are divided by the longest side: 100, 50 and 25 become 1, 0.5 and 0.25. The centre (0.5,
  // 0.25, 0.125) is the origin for both lights below.
  expectVec(scene.boundingBox.max, glm::vec3(1.0f, 0.5f, 0.25f));
  ASSERT_EQ(scene.lighting.m_numLights, 2);

  const Light& sky = scene.lighting.m_lights[0];
  EXPECT_EQ(sky.m_T, LightType_Sky);
  expectVec(sky.m_colorTop, glm::vec3(0.5f));
  expectVec(sky.m_colorMiddle, glm::vec3(0.5f));
  expectVec(sky.m_colorBottom, glm::vec3(0.5f));
  expectVec(sky.m_P, glm::vec3(0.5f, 0.25f, 0.125f));
  expectVec(sky.m_target, glm::vec3(0.5f, 0.25f, 1.125f));
  // The radius is 1000 times the box's diagonal, sqrt(1 + 0.25 + 0.0625) = 1.1456. The area is
  // that of the full sphere, about 1.65e7, where neighbouring floats lie 1 apart, hence the
  // tolerance of 1.
  EXPECT_NEAR(sky.m_skyRadius, 1000.0f * std::sqrt(1.3125f), 1e-2f);
  EXPECT_NEAR(sky.m_skyRadius, 1145.6f, 0.1f);
  EXPECT_NEAR(sky.m_area, 12.566371f * sky.m_skyRadius * sky.m_skyRadius, 1.0f);
  EXPECT_FLOAT_EQ(sky.m_areaPdf, 1.0f / sky.m_area);
  // U is N × Y and V is N × U: (0, 0, 1) × (0, 1, 0) gives (-1, 0, 0). The area light faces the
  // other way, so its U changes sign while V stays.
  expectVec(sky.m_N, glm::vec3(0, 0, 1));
  expectVec(sky.m_U, glm::vec3(-1, 0, 0));
  expectVec(sky.m_V, glm::vec3(0, -1, 0));

  const Light& area = scene.lighting.m_lights[1];
  EXPECT_EQ(area.m_T, LightType_Area);
  expectVec(area.m_color, glm::vec3(100.0f));
  EXPECT_FLOAT_EQ(area.m_distance, 10.0f);
  expectVec(area.m_target, glm::vec3(0.5f, 0.25f, 0.125f));
  // 10 units from the target along +z: 0.125 + 10 = 10.125. The normal points back at the target.
  expectVec(area.m_P, glm::vec3(0.5f, 0.25f, 10.125f), 1e-4f);
  EXPECT_FLOAT_EQ(area.m_area, 1.0f);
  EXPECT_FLOAT_EQ(area.m_areaPdf, 1.0f);
  expectVec(area.m_N, glm::vec3(0, 0, -1));
  expectVec(area.m_U, glm::vec3(1, 0, 0));
  expectVec(area.m_V, glm::vec3(0, -1, 0));
}

// With N parallel to Y, N × Y is zero and has no direction, so X takes its place: (0, 1, 0) × (1,
// 0, 0) = (0, 0, -1).
TEST(Light, VerticalNormalTakesTangentFromXAxis)
{
  Light light;               // area light, distance 1
  light.m_phi = 3.14159265f; // straight below the target: m_N = (0, 1, 0)
  light.update(BoundingBox(glm::vec3(0.0f), glm::vec3(1.0f)));
  expectVec(light.m_N, glm::vec3(0, 1, 0));
  expectVec(light.m_U, glm::vec3(0, 0, -1));
  expectVec(light.m_V, glm::vec3(-1, 0, 0));
}

TEST(Light, DerivedSizesAndDegenerateFrames)
{
  Light light;
  light.m_width = 4.0f;
  light.m_height = 0.5f;
  light.m_distance = 0.0f; // position on the target: no direction to face
  // Saved before the update: normalising a zero vector would give NaN, so the previous normal has
  // to survive.
  const glm::vec3 n = light.m_N;
  light.update(BoundingBox(glm::vec3(0.0f), glm::vec3(1.0f)));
  EXPECT_FLOAT_EQ(light.m_invWidth, 0.25f);
  EXPECT_FLOAT_EQ(light.m_halfWidth, 2.0f);
  EXPECT_FLOAT_EQ(light.m_invHalfWidth, 0.5f);
  EXPECT_FLOAT_EQ(light.m_invHeight, 2.0f);
  EXPECT_FLOAT_EQ(light.m_halfHeight, 0.25f);
  EXPECT_FLOAT_EQ(light.m_invHalfHeight, 4.0f);
  EXPECT_FLOAT_EQ(light.m_area, 2.0f);
  EXPECT_FLOAT_EQ(light.m_areaPdf, 0.5f);
  EXPECT_EQ(light.m_N, n);
  EXPECT_TRUE(std::isfinite(light.m_U.x) && std::isfinite(light.m_V.x));

  // No volume yet: the empty box must not give an infinite sky sphere.
  Light sky;
  sky.m_T = LightType_Sky;
  sky.update(BoundingBox());
  EXPECT_FLOAT_EQ(sky.m_skyRadius, 100.0f);
  EXPECT_FLOAT_EQ(sky.m_areaPdf, 1.0f);
  expectVec(sky.m_P, glm::vec3(1.0f));
}

// Each light carries its index + 1 as its distance, so the last loop would notice if the extra
// light, at 99, had replaced or shifted one of them.
TEST(Lighting, AddLightStopsAtTheLightCount)
{
  Lighting lighting;
  for (int i = 0; i < Lighting::kLightCount; ++i) {
    Light light;
    light.m_distance = static_cast<float>(i + 1);
    lighting.addLight(light);
  }
  ASSERT_EQ(lighting.m_numLights, Lighting::kLightCount);
  Light extra;
  extra.m_distance = 99.0f;
  lighting.addLight(extra);
  EXPECT_EQ(lighting.m_numLights, Lighting::kLightCount);
  for (int i = 0; i < Lighting::kLightCount; ++i) {
    EXPECT_FLOAT_EQ(lighting.m_lights[i].m_distance, static_cast<float>(i + 1));
  }
}

TEST(Scene, InitLightsTwiceKeepsTwoLights)
{
  Scene scene;
  scene.initLights();
  scene.initLights();
  EXPECT_EQ(scene.lighting.m_numLights, 2);
  EXPECT_EQ(scene.lighting.m_lights[0].m_T, LightType_Sky);
  EXPECT_EQ(scene.lighting.m_lights[1].m_T, LightType_Area);
}

// The region runs from 0 to 1 along each axis and is scaled by the box's extent: y from 0 to 1
// becomes 0 to 0.5, while x from 0.25 to 0.75 is unchanged because that side is 1 long.
TEST(Scene, ClipRegionIsAFractionOfTheBox)
{
  Scene scene = sceneWith(makeImage(100, 50, 25, 1));
  scene.clipRegion = BoundingBox(glm::vec3(0.25f, 0.0f, 0.0f), glm::vec3(0.75f, 1.0f, 1.0f));
  const BoundingBox visible = scene.clippedBox();
  expectVec(visible.min, glm::vec3(0.25f, 0.0f, 0.0f));
  expectVec(visible.max, glm::vec3(0.75f, 0.5f, 0.25f));
}

TEST(Scene, UpdateBoundingBoxKeepsAppearanceInitResetsIt)
{
  auto image = makeImage(10, 10, 10, 4);
  Scene scene = sceneWith(image);
  scene.diffuse[0] = glm::vec3(0.1f, 0.2f, 0.3f);
  scene.enabled[3] = true;

  // Voxels twice as wide make the 10 × 10 × 10 image 20 × 10 × 10 units, or 1 × 0.5 × 0.5 once
  // scaled. The light's target has to follow to the new centre, while the edited colour and flag
  // stay.
  image->setPhysicalSize(2.0f, 1.0f, 1.0f);
  scene.updateBoundingBox(image);
  expectVec(scene.boundingBox.max, glm::vec3(1.0f, 0.5f, 0.5f));
  expectVec(scene.lighting.m_lights[1].m_target, glm::vec3(0.5f, 0.25f, 0.25f));
  expectVec(scene.diffuse[0], glm::vec3(0.1f, 0.2f, 0.3f));
  EXPECT_TRUE(scene.enabled[3]);

  scene.initSceneFromImage(image);
  expectVec(scene.diffuse[0], glm::vec3(1.0f, 0.0f, 1.0f));
  EXPECT_FALSE(scene.enabled[3]);

  // A null image changes nothing.
  scene.initSceneFromImage(nullptr);
  scene.updateBoundingBox(nullptr);
  expectVec(scene.boundingBox.max, glm::vec3(1.0f, 0.5f, 0.5f));
}

// The volume keeps its 40 channels; only the scene's count is capped. Slots 30 and 31 check that
// the last usable indices are still filled in and selectable.
TEST(Scene, MoreThan32ChannelsUseTheFirst32Slots)
{
  const Scene scene = sceneWith(makeImage(1, 1, 1, 40));
  EXPECT_EQ(scene.volume->sizeC(), 40u);
  EXPECT_EQ(scene.channelCount(), Scene::MAX_CHANNELS);
  EXPECT_EQ(scene.opacity[31], 1.0f);
  EXPECT_EQ(scene.glossiness[31], 1.0f);
  Scene shown = scene;
  shown.enabled.fill(false);
  shown.enabled[30] = true;
  shown.enabled[31] = true;
  EXPECT_EQ(shown.selectChannels(), (std::array<int, 4>{ 30, 31, 0, 0 }));
}

TEST(Flags, SetTestAndClear)
{
  RenderSettings rs;
  EXPECT_FALSE(rs.dirtyFlags.IsDirty());
  rs.dirtyFlags.SetDirty(CameraDirty);
  rs.dirtyFlags.SetDirty(RoiDirty | LightsDirty);
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(CameraDirty));
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(RoiDirty));
  EXPECT_FALSE(rs.dirtyFlags.HasFlag(ChannelsDirty));
  // Flags set in separate calls add up, so the bits are the union of the three; the exact values
  // pin the flags' numbering.
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0x4u | 0x2000u | 0x20000u);
  rs.dirtyFlags.ClearDirty(CameraDirty);
  EXPECT_FALSE(rs.dirtyFlags.HasFlag(CameraDirty));
  rs.dirtyFlags.ClearAll();
  EXPECT_FALSE(rs.dirtyFlags.IsDirty());
}
