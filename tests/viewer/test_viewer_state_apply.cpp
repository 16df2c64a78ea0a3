/*
 * Checks both directions between a saved ViewerState and the live objects: collecting a record
 * from scene, camera, render settings and camera model, and applying one back to them. The Viewer
 * fixture builds those objects with or without a volume, distinctState supplies a record with
 * recognisable values, and collect reads the objects out again. Collect tests plant values and
 * inspect the record; apply tests inspect the objects directly or compare a second collected
 * record with the first. Later tests cover channel counts that do not match, unset or unusable
 * values, a missing volume, and a record that was read from JSON first.
 */
#include "viewer/state/ViewerStateApply.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageChannel.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/models/CameraModels.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "support/ViewerStateExpect.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace viewerstate_expect;

// A small volume whose channels hold different ramps, so histograms and lookup tables
// differ per channel.
std::shared_ptr<ImageXYZC>
makeVolume(uint32_t channels, uint32_t sx = 8, uint32_t sy = 4, uint32_t sz = 2)
{
  const size_t perChannel = size_t(sx) * sy * sz;
  // The buffer is sized in bytes, while the indices below count 16-bit samples.
  std::shared_ptr<uint8_t> data = ImageXYZC::allocateSamples(perChannel * channels * sizeof(uint16_t));
  uint16_t* samples = reinterpret_cast<uint16_t*>(data.get());
  for (size_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < perChannel; ++i) {
      // Channels are stored one after the other, so channel c starts at c * perChannel. Successive
      // samples rise by 291 in channel 0 and by 388 in channel 1, and the modulo wraps them below
      // 4096: sample 15 of channel 0 is 4365 - 4096 = 269.
      samples[c * perChannel + i] = static_cast<uint16_t>((i * (c + 3) * 97) % 4096);
    }
  }
  return std::make_shared<ImageXYZC>(sx, sy, sz, channels, 16, data, 1.0f, 1.0f, 1.0f);
}

// The live objects of the main window and its view, after a volume was opened.
struct Viewer
{
  Scene scene;
  Camera camera;
  RenderSettings renderSettings;
  QCameraModel cameraModel;

  // With zero channels the scene keeps no volume and the camera is not framed, which is the state
  // the tests without a volume start from.
  explicit Viewer(uint32_t channels)
  {
    scene.initLights();
    if (channels > 0) {
      scene.volume = makeVolume(channels);
      scene.initSceneFromImage(scene.volume);
      // The camera gets its box after the scene was initialised from the image and before
      // FrameScene is called; framing earlier would work with a box that does not belong to this
      // volume.
      camera.m_sceneBoundingBox = scene.boundingBox;
      camera.FrameScene();
    }
    // Cleared last, so that a flag a test finds raised comes from the call under test and not from
    // this setup.
    renderSettings.dirtyFlags.ClearAll();
  }
};

// A state with every field distinct from the defaults and from what opening a volume sets.
ViewerState
distinctState(int channels)
{
  ViewerState s;
  s.name = "/data/cells.ome.tif";
  s.resolution = glm::ivec2(320, 200);
  s.renderIterations = 77;
  s.exposure = 0.6f;
  s.density = 21.5f;
  s.projection = 1;
  s.fovY = 35.0f;
  s.orthoScale = 0.8f;
  s.aperture = 0.02f;
  s.focalDistance = 1.75f;
  s.primaryStepSize = 2.5f;
  s.secondaryStepSize = 3.5f;
  s.clipRegionMin = glm::vec3(0.1f, 0.2f, 0.3f);
  s.clipRegionMax = glm::vec3(0.9f, 0.8f, 0.7f);
  s.scale = glm::vec3(0.5f, 0.25f, 2.0f);
  s.eye = glm::vec3(1.0f, 2.0f, 3.0f);
  s.target = glm::vec3(0.25f, 0.5f, 0.125f);
  s.up = glm::vec3(0.0f, 0.0f, 1.0f);
  for (int i = 0; i < channels; ++i) {
    // Counting from 1 gives each channel its own values: channel 0 gets window 0.5 and level 0.3,
    // channel 1 gets 0.25 and 0.35. A value written to the wrong channel therefore shows up.
    const float k = static_cast<float>(i + 1);
    ChannelViewerState c;
    // Odd channels are on and even ones off, so both values of the switch are applied as soon as
    // there are two channels.
    c.enabled = (i % 2) == 1;
    c.window = 0.5f / k;
    c.level = 0.25f + 0.05f * k;
    c.opacity = 0.9f / k;
    c.glossiness = 10.0f * k;
    c.diffuse = glm::vec3(0.1f, 0.2f, 0.3f) * k;
    c.specular = glm::vec3(0.05f) * k;
    c.emissive = glm::vec3(0.0f, 0.01f, 0.02f) * k;
    s.channels.push_back(c);
  }
  for (int i = 0; i < 2; ++i) {
    // The factors are 2 and 3, so the two lights differ in each scaled field; theta, for example,
    // is 0.2 and 0.3.
    const float k = static_cast<float>(i + 2);
    LightViewerState& l = s.lights[static_cast<size_t>(i)];
    // Entry 0 is the sky light and entry 1 the area light, the same order the scene's light array
    // has.
    l.type = i == 0 ? 1 : 0;
    l.theta = 0.1f * k;
    l.phi = 0.2f * k;
    l.colorIntensity = 1.5f * k;
    l.color = glm::vec3(7.0f) * k;
    l.topColor = glm::vec3(0.3f) * k;
    l.middleColor = glm::vec3(0.2f) * k;
    l.bottomColor = glm::vec3(0.1f) * k;
    l.topColorIntensity = 2.0f * k;
    l.middleColorIntensity = 3.0f * k;
    l.bottomColorIntensity = 4.0f * k;
    l.width = 0.5f * k;
    l.height = 0.75f * k;
    l.distance = 5.0f * k;
  }
  return s;
}

ViewerState
collect(const Viewer& v, const QString& path = "/data/cells.ome.tif", glm::ivec2 size = glm::ivec2(320, 200))
{
  // Path and size go in as arguments because none of the live objects supplies them. The defaults
  // equal the name and resolution in distinctState.
  return collectViewerState(path, size, v.scene, v.camera, v.renderSettings, v.cameraModel);
}

} // namespace

TEST(ViewerStateCollect, TakesEachItemFromItsSource)
{
  Viewer v(3);
  v.renderSettings.iterationCount = 412;
  v.renderSettings.densityScale = 12.0f;
  v.renderSettings.primaryStepSize = 1.5f;
  v.renderSettings.secondaryStepSize = 2.5f;
  // Changed after the scene was set up from the image, so the saved scale has to be read from the
  // volume itself.
  v.scene.volume->setPhysicalSize(0.5f, 0.5f, 3.0f);
  v.scene.clipRegion = BoundingBox(glm::vec3(0.1f, 0.0f, 0.2f), glm::vec3(0.9f, 1.0f, 0.6f));
  v.camera.m_from = glm::vec3(4.0f, 5.0f, 6.0f);
  v.camera.m_target = glm::vec3(0.5f, 0.25f, 0.125f);
  v.camera.m_up = glm::vec3(1.0f, 0.0f, 0.0f);
  v.camera.m_projection = Orthographic;
  v.camera.m_orthoScale = 0.3f;
  // The camera's own values differ from the model's: the model's are the ones saved.
  v.camera.m_fieldOfView = 20.0f;
  v.camera.m_exposure = 0.9f;
  v.camera.m_apertureSize = 0.5f;
  v.camera.m_focalDistance = 50.0f;
  // These four values are unlike the camera's own set just above, so a record taken from the wrong
  // side fails; the field of view must come out as 40, not 20.
  v.cameraModel.GetProjection().SetFieldOfView(40.0f);
  v.cameraModel.GetFilm().SetExposure(0.65f);
  v.cameraModel.GetAperture().SetSize(0.03f);
  v.cameraModel.GetFocus().SetFocalDistance(2.5f);
  v.scene.enabled[1] = false;
  v.scene.opacity[2] = 0.4f;
  v.scene.glossiness[0] = 7.0f;
  v.scene.diffuse[2] = glm::vec3(0.3f, 0.6f, 0.9f);
  v.scene.specular[1] = glm::vec3(0.2f);
  v.scene.emissive[0] = glm::vec3(0.0f, 0.1f, 0.0f);
  // Sets window and level through the channel, which is where collecting has to find them; the
  // scene's per-channel arrays are used for the other appearance values.
  v.scene.volume->channel(1)->applyWindowLevel(0.4f, 0.7f);
  v.scene.lighting.m_lights[1].m_distance = 12.0f;
  v.scene.lighting.m_lights[1].m_colorIntensity = 3.0f;
  v.scene.lighting.m_lights[0].m_colorTopIntensity = 2.0f;

  // Name and size differ from the defaults of collect, so the checks below prove that the
  // arguments are passed through.
  const ViewerState s = collect(v, "/data/x.tif", glm::ivec2(640, 360));
  EXPECT_EQ(s.name, QString("/data/x.tif"));
  EXPECT_EQ(s.resolution, glm::ivec2(640, 360));
  EXPECT_EQ(s.renderIterations, 412);
  EXPECT_EQ(s.density, 12.0f);
  EXPECT_EQ(s.primaryStepSize, 1.5f);
  EXPECT_EQ(s.secondaryStepSize, 2.5f);
  EXPECT_EQ(s.scale, glm::vec3(0.5f, 0.5f, 3.0f));
  EXPECT_EQ(s.clipRegionMin, glm::vec3(0.1f, 0.0f, 0.2f));
  EXPECT_EQ(s.clipRegionMax, glm::vec3(0.9f, 1.0f, 0.6f));
  EXPECT_EQ(s.eye, glm::vec3(4.0f, 5.0f, 6.0f));
  EXPECT_EQ(s.target, glm::vec3(0.5f, 0.25f, 0.125f));
  EXPECT_EQ(s.up, glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(s.projection, 1);
  EXPECT_EQ(s.orthoScale, 0.3f);
  EXPECT_EQ(s.fovY, 40.0f);
  EXPECT_EQ(s.exposure, 0.65f);
  EXPECT_EQ(s.aperture, 0.03f);
  EXPECT_EQ(s.focalDistance, 2.5f);

  // Must hold before the elements are indexed.
  ASSERT_EQ(s.channels.size(), 3u);
  EXPECT_TRUE(s.channels[0].enabled);
  EXPECT_FALSE(s.channels[1].enabled);
  EXPECT_EQ(s.channels[2].opacity, 0.4f);
  EXPECT_EQ(s.channels[0].glossiness, 7.0f);
  EXPECT_EQ(s.channels[2].diffuse, glm::vec3(0.3f, 0.6f, 0.9f));
  EXPECT_EQ(s.channels[1].specular, glm::vec3(0.2f));
  EXPECT_EQ(s.channels[0].emissive, glm::vec3(0.0f, 0.1f, 0.0f));
  EXPECT_EQ(s.channels[1].window, 0.4f);
  EXPECT_EQ(s.channels[1].level, 0.7f);
  // Channel 0 was not given a window here, so the expected value is read from the channel instead
  // of being written as a number.
  EXPECT_EQ(s.channels[0].window, v.scene.volume->channel(0)->window);

  EXPECT_EQ(s.lights[0].type, 1); // entry 0 is the sky light
  EXPECT_EQ(s.lights[0].topColorIntensity, 2.0f);
  // This colour, and the colour and phi of light 1 below, were not set by the test; they are what
  // building the fixture left in the lights.
  EXPECT_EQ(s.lights[0].topColor, glm::vec3(0.5f));
  EXPECT_EQ(s.lights[1].type, 0);
  EXPECT_EQ(s.lights[1].distance, 12.0f);
  EXPECT_EQ(s.lights[1].colorIntensity, 3.0f);
  EXPECT_EQ(s.lights[1].color, glm::vec3(100.0f));
  EXPECT_EQ(s.lights[1].phi, 1.5707964f);
}

TEST(ViewerStateCollect, WithoutVolumeHasNoChannelsAndUnitScale)
{
  Viewer v(0);
  const ViewerState s = collect(v, QString(), glm::ivec2(10, 10));
  // Without a volume there is nothing to take channels or voxel spacing from, so the list is empty
  // and the scale is one on each axis.
  EXPECT_TRUE(s.channels.empty());
  EXPECT_EQ(s.scale, glm::vec3(1.0f));
  // The camera was not framed, so this is the position it was constructed with.
  EXPECT_EQ(s.eye, glm::vec3(500.0f));
}

TEST(ViewerStateApply, AppliedStateIsWhatCollectingGivesBack)
{
  Viewer v(4);
  // Copied before applying, because the record brings a new scale and the test must show that the
  // box does not follow it.
  const BoundingBox boxBefore = v.scene.boundingBox;
  const ViewerState in = distinctState(4);
  applyViewerState(in, v.scene, v.camera, v.renderSettings, v.cameraModel);
  // Name and resolution are handed straight back in here, so comparing them would prove nothing;
  // they are left out of the checks below.
  const ViewerState out = collect(v, in.name, in.resolution);

  EXPECT_EQ(out.density, in.density);
  EXPECT_EQ(out.primaryStepSize, in.primaryStepSize);
  EXPECT_EQ(out.secondaryStepSize, in.secondaryStepSize);
  EXPECT_EQ(out.scale, in.scale);
  EXPECT_EQ(out.clipRegionMin, in.clipRegionMin);
  EXPECT_EQ(out.clipRegionMax, in.clipRegionMax);
  EXPECT_EQ(out.eye, in.eye);
  EXPECT_EQ(out.target, in.target);
  EXPECT_EQ(out.up, in.up);
  EXPECT_EQ(out.projection, in.projection);
  EXPECT_EQ(out.orthoScale, in.orthoScale);
  EXPECT_EQ(out.fovY, in.fovY);
  EXPECT_EQ(out.exposure, in.exposure);
  EXPECT_EQ(out.aperture, in.aperture);
  EXPECT_EQ(out.focalDistance, in.focalDistance);
  ASSERT_EQ(out.channels.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Names the failing channel, since the comparison happens inside a shared helper.
    SCOPED_TRACE("channel " + std::to_string(i));
    expectSameChannel(out.channels[i], in.channels[i]);
  }
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("light " + std::to_string(i));
    expectSameLight(out.lights[i], in.lights[i]);
  }
  // The volume's box stays as opening it made it.
  EXPECT_EQ(v.scene.boundingBox.min, boxBefore.min);
  EXPECT_EQ(v.scene.boundingBox.max, boxBefore.max);
  // Saved but not applied: the render settings' count is untouched.
  EXPECT_EQ(v.renderSettings.iterationCount, 0);
}

TEST(ViewerStateApply, CameraTakesTheStateAndTheModelFollows)
{
  Viewer v(2);
  // The spies are connected after the fixture is complete, so they count only what applying emits.
  // Each part of the model must announce its change exactly once, even where several of its values
  // could change.
  QSignalSpy projection(&v.cameraModel.GetProjection(), &QProjection::Changed);
  QSignalSpy film(&v.cameraModel.GetFilm(), &QFilm::Changed);
  QSignalSpy aperture(&v.cameraModel.GetAperture(), &QAperture::Changed);
  QSignalSpy focus(&v.cameraModel.GetFocus(), &QFocus::Changed);
  ViewerState s = distinctState(2);
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);

  // The camera vectors of a record are optional. Dereferencing is valid here because distinctState
  // sets all three.
  EXPECT_EQ(v.camera.m_from, *s.eye);
  EXPECT_EQ(v.camera.m_target, *s.target);
  EXPECT_EQ(v.camera.m_up, *s.up);
  EXPECT_EQ(v.camera.m_projection, Orthographic);
  EXPECT_EQ(v.camera.m_fieldOfView, 35.0f);
  EXPECT_EQ(v.camera.m_orthoScale, 0.8f);
  // The exposure saved is the model's; the camera's term is its complement.
  EXPECT_FLOAT_EQ(v.camera.m_exposure, 1.0f - 0.6f);
  EXPECT_EQ(v.camera.m_apertureSize, 0.02f);
  EXPECT_EQ(v.camera.m_focalDistance, 1.75f);
  // The basis was recomputed for the new eye.
  EXPECT_NEAR(glm::dot(v.camera.m_N, glm::normalize(*s.target - *s.eye)), 1.0f, 1e-6f);

  EXPECT_EQ(v.cameraModel.GetProjection().GetFieldOfView(), 35.0f);
  EXPECT_EQ(v.cameraModel.GetFilm().GetExposure(), 0.6f);
  EXPECT_EQ(v.cameraModel.GetAperture().GetSize(), 0.02f);
  EXPECT_EQ(v.cameraModel.GetFocus().GetFocalDistance(), 1.75f);
  EXPECT_EQ(projection.count(), 1);
  EXPECT_EQ(film.count(), 1);
  EXPECT_EQ(aperture.count(), 1);
  EXPECT_EQ(focus.count(), 1);
  // The film size is the view's business.
  EXPECT_FALSE(v.cameraModel.GetFilm().IsResolutionChanged());

  // Through the view's path (the model applied to the camera) the exposure agrees.
  ApplyCameraModel(v.cameraModel, v.camera, v.renderSettings);
  EXPECT_FLOAT_EQ(v.camera.m_exposure, 1.0f - 0.6f);

  // The record above asked for orthographic, so going back to 0 on the same objects shows that the
  // projection is switched in both directions.
  s.projection = 0;
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  EXPECT_EQ(v.camera.m_projection, Perspective);
}

TEST(ViewerStateApply, RaisesTheBitsThatRestartTheRender)
{
  Viewer v(2);
  applyViewerState(distinctState(2), v.scene, v.camera, v.renderSettings, v.cameraModel);
  // Each bit is tested on its own, so a failure prints the missing one in hexadecimal.
  for (uint32_t bit :
       { CameraDirty, RenderParamsDirty, LightsDirty, ChannelsDirty, TransferFunctionDirty, RoiDirty }) {
    EXPECT_TRUE(v.renderSettings.dirtyFlags.HasFlag(bit)) << std::hex << bit;
  }
  // A record holds no samples, so applying it must not announce new volume data.
  EXPECT_FALSE(v.renderSettings.dirtyFlags.HasFlag(VolumeDataDirty));
}

TEST(ViewerStateApply, WindowAndLevelRebuildTheLookupTable)
{
  Viewer v(2);
  const ViewerState s = distinctState(2);
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  for (uint32_t i = 0; i < 2; ++i) {
    const ImageChannel* ch = v.scene.volume->channel(i);
    EXPECT_EQ(ch->window, s.channels[i].window);
    EXPECT_EQ(ch->level, s.channels[i].level);
    // The table is recomputed from the channel's histogram and compared whole. Storing window and
    // level without rebuilding the table would pass the two checks above and fail here.
    EXPECT_EQ(ch->lut, ch->histogram->generateWindowLevel(s.channels[i].window, s.channels[i].level));
  }
}

TEST(ViewerStateApply, ChannelCountMismatchTouchesOnlyCommonChannels)
{
  {
    SCOPED_TRACE("more saved channels than the volume has");
    Viewer v(2);
    // Five saved channels meet a volume with two: records 0 and 1 are applied and the remaining
    // three are dropped.
    applyViewerState(distinctState(5), v.scene, v.camera, v.renderSettings, v.cameraModel);
    EXPECT_EQ(v.scene.diffuse[1], distinctState(5).channels[1].diffuse);
    EXPECT_EQ(v.scene.diffuse[2], glm::vec3(0.0f)); // slot beyond the volume untouched
    EXPECT_EQ(collect(v).channels.size(), 2u);
  }
  {
    SCOPED_TRACE("fewer saved channels than the volume has");
    Viewer v(4);
    // A second viewer built the same way has identical samples, so its colours, switches and
    // lookup tables show what channels 1 to 3 must still hold.
    const Viewer fresh(4);
    applyViewerState(distinctState(1), v.scene, v.camera, v.renderSettings, v.cameraModel);
    // Proves that the one saved channel was applied, so the unchanged rest is not the result of
    // nothing having happened.
    EXPECT_EQ(v.scene.glossiness[0], 10.0f);
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(v.scene.diffuse[i], fresh.scene.diffuse[i]);
      EXPECT_EQ(v.scene.enabled[i], fresh.scene.enabled[i]);
      EXPECT_EQ(v.scene.volume->channel(static_cast<uint32_t>(i))->lut,
                fresh.scene.volume->channel(static_cast<uint32_t>(i))->lut);
    }
  }
}

TEST(ViewerStateApply, VolumeBeyondTheAppearanceSlotsStaysInBounds)
{
  // Two more channels than the scene has appearance slots, with a record for each, so both the
  // volume and the record reach past the end of the arrays.
  const uint32_t channels = Scene::MAX_CHANNELS + 2;
  Viewer v(channels);
  applyViewerState(
    distinctState(static_cast<int>(channels)), v.scene, v.camera, v.renderSettings, v.cameraModel);
  const ViewerState out = collect(v);
  // Collecting stops at the slot limit too, not at the volume's channel count.
  ASSERT_EQ(out.channels.size(), static_cast<size_t>(Scene::MAX_CHANNELS));
  // The last slot is still served: the limit cuts off only what lies behind it.
  expectSameChannel(out.channels.back(),
                    distinctState(static_cast<int>(channels)).channels[Scene::MAX_CHANNELS - 1]);
}

TEST(ViewerStateApply, UnsetCameraVectorsKeepTheFramedCamera)
{
  Viewer v(2);
  // The framed position and target must be read before applying to serve as a reference.
  const glm::vec3 from = v.camera.m_from;
  const glm::vec3 target = v.camera.m_target;
  ViewerState s = distinctState(2);
  // Eye and up are cleared while target stays set, which shows that each vector is decided
  // separately and not all three together.
  s.eye.reset();
  s.up.reset();
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  EXPECT_EQ(v.camera.m_from, from);
  // Confirms that the saved target really differs from the framed one, so the next check cannot
  // pass by coincidence.
  EXPECT_NE(v.camera.m_target, target);
  EXPECT_EQ(v.camera.m_target, *s.target);
  EXPECT_EQ(v.camera.m_up, glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST(ViewerStateApply, UnusableValuesAreSkipped)
{
  Viewer v(2);
  ViewerState s = distinctState(2);
  // Only y is unusable. The other two equal the volume's own spacing of 1, so y alone tells
  // whether the scale was taken: 0 if applied, 1 if skipped.
  s.scale = glm::vec3(1.0f, 0.0f, 1.0f);
  // One value above and one below the two known types; each light must keep the type it had.
  s.lights[0].type = 7;
  s.lights[1].type = -1;
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  EXPECT_EQ(v.scene.volume->physicalSizeY(), 1.0f);
  EXPECT_EQ(v.scene.lighting.m_lights[0].m_T, LightType_Sky);
  EXPECT_EQ(v.scene.lighting.m_lights[1].m_T, LightType_Area);
  // The rest of the light is still applied.
  EXPECT_EQ(v.scene.lighting.m_lights[1].m_distance, s.lights[1].distance);
}

TEST(ViewerStateApply, WithoutVolumeOnlyTheVolumeFreeParts)
{
  Viewer v(0);
  // Three saved channels with no volume to receive them: applying must get past them and still set
  // density and clip region.
  const ViewerState s = distinctState(3);
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  EXPECT_EQ(v.renderSettings.densityScale, s.density);
  EXPECT_EQ(v.scene.clipRegion.min, s.clipRegionMin);
  EXPECT_EQ(v.scene.enabled[0], false);
}

TEST(ViewerStateApply, FileReadIntoDefaultRecordKeepsFramedEye)
{
  // openJson's path: a hand-written file without a camera position, read into a default
  // record and applied to a freshly framed camera.
  Viewer v(2);
  // The position that framing chose, kept for comparison after the file has been applied.
  const glm::vec3 from = v.camera.m_from;
  ViewerState s;
  // The default record has no eye and the text gives none, so there is no position to apply. The
  // field of view of 30 shows that the camera object was read all the same.
  readViewerStateJson(QJsonDocument::fromJson(R"({"name": "a.tif", "camera": {"fovY": 30}})"), s);
  applyViewerState(s, v.scene, v.camera, v.renderSettings, v.cameraModel);
  EXPECT_EQ(v.camera.m_from, from);
  EXPECT_EQ(v.camera.m_fieldOfView, 30.0f);
}
