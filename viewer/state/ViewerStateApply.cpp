/*
 * Carries the settings of a render both ways between a flat record and the live scene, camera,
 * render settings and camera model. Collecting reads the live objects; applying writes them back
 * and then raises dirty bits, which GLView3D polls to resume painting. Loading a file chains the
 * two: parse the bytes, collect the live state as a base, lay the file's keys over it, apply the
 * result. The volume should already be open and the camera framed, because absent values fall back
 * on what is there. An unusable voxel size or light type is logged and skipped while the rest of
 * the state still goes through.
 */
#include "viewer/state/ViewerStateApply.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageChannel.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/Light.h"
#include "renderlib/core/Logging.h"
#include "viewer/models/CameraModels.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

LightViewerState
fromLight(const Light& l)
{
  LightViewerState s;
  s.type = l.m_T;
  s.theta = l.m_theta;
  s.phi = l.m_phi;
  s.colorIntensity = l.m_colorIntensity;
  s.color = l.m_color;
  s.topColor = l.m_colorTop;
  s.middleColor = l.m_colorMiddle;
  s.bottomColor = l.m_colorBottom;
  s.topColorIntensity = l.m_colorTopIntensity;
  s.middleColorIntensity = l.m_colorMiddleIntensity;
  s.bottomColorIntensity = l.m_colorBottomIntensity;
  s.width = l.m_width;
  s.height = l.m_height;
  s.distance = l.m_distance;
  return s;
}

// An unknown type leaves the slot's type alone, but the angles, colours, intensities and sizes are
// still taken from the record. The index serves the warning text and selects nothing.
void
toLight(const LightViewerState& s, int index, Light& l)
{
  if (s.type == LightType_Area || s.type == LightType_Sky) {
    l.m_T = s.type;
  } else {
    LOG_WARNING << "Viewer state: light " << index << " has the unknown type " << s.type << "; keeping type "
                << l.m_T;
  }
  l.m_theta = s.theta;
  l.m_phi = s.phi;
  l.m_color = s.color;
  l.m_colorIntensity = s.colorIntensity;
  l.m_colorTop = s.topColor;
  l.m_colorTopIntensity = s.topColorIntensity;
  l.m_colorMiddle = s.middleColor;
  l.m_colorMiddleIntensity = s.middleColorIntensity;
  l.m_colorBottom = s.bottomColor;
  l.m_colorBottomIntensity = s.bottomColorIntensity;
  l.m_width = s.width;
  l.m_height = s.height;
  l.m_distance = s.distance;
}

// True when all three components are positive and finite. A single bad one rejects the whole
// vector, so (0.1, 0.1, 0) is refused rather than partly used.
bool
usableVoxelSize(const glm::vec3& v)
{
  for (int i = 0; i < 3; ++i) {
    // Written as a negated "greater than" because comparisons with NaN are false: "v[i] <= 0"
    // would let NaN past this half of the test. Infinity passes the first half and is caught by
    // isfinite.
    if (!(v[i] > 0.0f) || !std::isfinite(v[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

ViewerState
collectViewerState(const QString& filePath,
                   const glm::ivec2& viewSize,
                   const Scene& scene,
                   const Camera& camera,
                   const RenderSettings& renderSettings,
                   const QCameraModel& cameraModel)
{
  ViewerState s;
  s.name = filePath;
  s.resolution = viewSize;
  s.renderIterations = renderSettings.iterationCount;
  s.density = renderSettings.densityScale;
  s.primaryStepSize = renderSettings.primaryStepSize;
  s.secondaryStepSize = renderSettings.secondaryStepSize;
  // Without a volume the scale stays at the record's default of (1, 1, 1).
  if (scene.volume) {
    s.scale =
      glm::vec3(scene.volume->physicalSizeX(), scene.volume->physicalSizeY(), scene.volume->physicalSizeZ());
  }
  s.clipRegionMin = scene.clipRegion.min;
  s.clipRegionMax = scene.clipRegion.max;

  // All three vectors are set here, so a state built on this snapshot has no unset ones, and a
  // file without "eye" writes the camera's own position back to it.
  s.eye = camera.m_from;
  s.target = camera.m_target;
  s.up = camera.m_up;
  s.projection = camera.m_projection == Orthographic ? 1 : 0;
  s.orthoScale = camera.m_orthoScale;
  // The camera model holds what the user edits; the camera's exposure term is derived.
  s.fovY = cameraModel.GetProjection().GetFieldOfView();
  s.exposure = cameraModel.GetFilm().GetExposure();
  s.aperture = cameraModel.GetAperture().GetSize();
  s.focalDistance = cameraModel.GetFocus().GetFocalDistance();

  // The loop dereferences scene.volume without a check, so it relies on the count being 0 when
  // there is no volume.
  const int channels = scene.channelCount();
  s.channels.reserve(static_cast<size_t>(channels));
  for (int i = 0; i < channels; ++i) {
    const size_t k = static_cast<size_t>(i);
    const ImageChannel* ch = scene.volume->channel(static_cast<uint32_t>(i));
    ChannelViewerState c;
    c.enabled = scene.enabled[k];
    c.window = ch->window;
    c.level = ch->level;
    c.opacity = scene.opacity[k];
    c.glossiness = scene.glossiness[k];
    c.diffuse = scene.diffuse[k];
    c.specular = scene.specular[k];
    c.emissive = scene.emissive[k];
    s.channels.push_back(c);
  }

  // The file's two light records are the scene's sky and area light slots.
  static_assert(Lighting::kSkyLight == 0 && Lighting::kAreaLight == 1 &&
                  std::tuple_size<decltype(ViewerState::lights)>::value == Lighting::kLightCount,
                "viewer-state lights follow the scene's light slots");
  s.lights[0] = fromLight(scene.lighting.m_lights[0]);
  s.lights[1] = fromLight(scene.lighting.m_lights[1]);
  return s;
}

void
applyViewerState(const ViewerState& state,
                 Scene& scene,
                 Camera& camera,
                 RenderSettings& renderSettings,
                 QCameraModel& cameraModel)
{
  // The view's camera.
  camera.m_from = state.eye.value_or(camera.m_from);
  camera.m_target = state.target.value_or(camera.m_target);
  camera.m_up = state.up.value_or(camera.m_up);
  camera.m_fieldOfView = state.fovY;
  // Any nonzero value selects orthographic, although collecting writes just 0 or 1.
  camera.m_projection = state.projection != 0 ? Orthographic : Perspective;
  camera.Update();
  camera.m_orthoScale = state.orthoScale;
  // The exposure term the camera model's change produces in the view: set here too, so
  // the camera is right whether or not a view listens to the model.
  camera.m_exposure = 1.0f - state.exposure;
  camera.m_apertureSize = state.aperture;
  camera.m_focalDistance = state.focalDistance;

  // The camera model, so the camera panel shows the state.
  cameraModel.GetProjection().SetFieldOfView(state.fovY);
  // The camera was written directly above, so it does not depend on these setters. A view
  // connected to the model may react after each one, while the later values are still the old
  // ones; the model matches the state once the last setter has run.
  cameraModel.GetFilm().SetExposure(state.exposure);
  cameraModel.GetAperture().SetSize(state.aperture);
  cameraModel.GetFocus().SetFocalDistance(state.focalDistance);

  scene.clipRegion.min = state.clipRegionMin;
  scene.clipRegion.max = state.clipRegionMax;
  // With no volume the saved voxel size is dropped without a warning.
  if (scene.volume) {
    if (usableVoxelSize(state.scale)) {
      scene.volume->setPhysicalSize(state.scale.x, state.scale.y, state.scale.z);
    } else {
      LOG_WARNING << "Viewer state: voxel size (" << state.scale.x << ", " << state.scale.y << ", "
                  << state.scale.z << ") is not positive; keeping the volume's";
    }
  }

  renderSettings.densityScale = state.density;
  renderSettings.primaryStepSize = state.primaryStepSize;
  renderSettings.secondaryStepSize = state.secondaryStepSize;

  // Extra saved channels have no counterpart; missing ones keep the appearance the
  // volume was opened with.
  const size_t channels =
    std::min(static_cast<size_t>(std::max(scene.channelCount(), 0)), state.channels.size());
  // The bound is the smaller of the two counts: with 3 live channels and 5 saved, k runs from 0 to
  // 2; with 3 live and 1 saved, channels 1 and 2 are untouched. The live count is clamped to 0
  // before the cast, since a negative one would wrap to a huge unsigned number.
  for (size_t k = 0; k < channels; ++k) {
    const ChannelViewerState& c = state.channels[k];
    scene.enabled[k] = c.enabled;
    scene.diffuse[k] = c.diffuse;
    scene.specular[k] = c.specular;
    scene.emissive[k] = c.emissive;
    scene.glossiness[k] = c.glossiness;
    scene.opacity[k] = c.opacity;
    // Window and level go through this call rather than into the channel's fields, because the
    // lookup tables have to be rebuilt to match them.
    scene.volume->channel(static_cast<uint32_t>(k))->applyWindowLevel(c.window, c.level);
  }

  toLight(state.lights[0], 0, scene.lighting.m_lights[0]);
  toLight(state.lights[1], 1, scene.lighting.m_lights[1]);

  // The lights are recomputed and accumulation restarts at the next frame. Shown
  // channels, lookup tables and the clip region changed too, so a renderer that is not
  // rebuilt after this (the open path rebuilds one) still picks them up.
  renderSettings.dirtyFlags.SetDirty(CameraDirty | RenderParamsDirty | LightsDirty | ChannelsDirty |
                                     TransferFunctionDirty | RoiDirty);
}

// Both failure checks come before any live object is written, so a rejected file leaves the render
// as it was. Once the bytes parse to an object the result is true, even if some of its values are
// skipped.
bool
applyViewerStateFile(const QByteArray& json,
                     Scene& scene,
                     Camera& camera,
                     RenderSettings& renderSettings,
                     QCameraModel& cameraModel,
                     QString* error,
                     ViewerState* applied)
{
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  QString reason;
  // The parse error is tested first because a failed parse also yields a document that is not an
  // object, and the byte offset would be lost. Text such as [1, 2] parses and ends in the second
  // branch.
  if (parse.error != QJsonParseError::NoError) {
    reason = "not valid JSON (" + parse.errorString() + " at byte " + QString::number(parse.offset) + ")";
  } else if (!doc.isObject()) {
    reason = "not a JSON object";
  }
  // An empty reason stands for success, so each failure branch has to set a text.
  if (!reason.isEmpty()) {
    if (error) {
      *error = reason;
    }
    return false;
  }
  ViewerState state =
    collectViewerState(QString(), glm::ivec2(0, 0), scene, camera, renderSettings, cameraModel);
  // Reading overwrites just the fields the file supplies with the right type, so it must follow
  // the collect and precede the apply.
  readViewerStateJson(doc, state);
  applyViewerState(state, scene, camera, renderSettings, cameraModel);
  if (applied) {
    *applied = state;
  }
  return true;
}
