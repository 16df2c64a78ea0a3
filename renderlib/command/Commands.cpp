#include "renderlib/command/Commands.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/command/RendererControl.h"
#include "renderlib/io/TiffVolumeReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>

namespace {

// Protocol strings are raw client bytes; control bytes are escaped so that a path can
// never break or forge a log line.
std::string
printable(const std::string& s)
{
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) {
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 0xf];
    } else {
      out += char(ch);
    }
  }
  return out;
}

// One warning naming the command and what was wrong with it; the command then
// returns without touching any state.
template<class... T>
void
refuse(const char* command, const T&... parts)
{
  std::ostringstream o;
  (o << ... << parts);
  LOG_WARNING << command << " refused: " << o.str();
}

std::string
list(std::initializer_list<float> values)
{
  std::ostringstream o;
  bool first = true;
  for (float v : values) {
    o << (first ? "" : " ") << v;
    first = false;
  }
  return o.str();
}

bool
finiteValues(const char* command, std::initializer_list<float> values)
{
  for (float v : values) {
    if (!std::isfinite(v)) {
      refuse(command, "non-finite value in (", list(values), ")");
      return false;
    }
  }
  return true;
}

// Finite and above zero: step sizes, light sizes, voxel sizes. A zero or negative one
// would divide by zero or never finish a ray march.
bool
positiveValues(const char* command, std::initializer_list<float> values)
{
  if (!finiteValues(command, values)) {
    return false;
  }
  for (float v : values) {
    if (!(v > 0.0f)) {
      refuse(command, "value not above zero in (", list(values), ")");
      return false;
    }
  }
  return true;
}

// Values that scale the medium's density: a negative one would make free-path sampling
// step backwards forever.
bool
nonNegativeValue(const char* command, const char* what, float v)
{
  if (!std::isfinite(v) || v < 0.0f) {
    refuse(command, what, " ", v, " is not a finite value of at least 0");
    return false;
  }
  return true;
}

bool
haveScene(const char* command, ExecutionContext* c)
{
  if (!c || !c->scene) {
    refuse(command, "no scene to act on");
    return false;
  }
  return true;
}

bool
haveCamera(const char* command, ExecutionContext* c)
{
  if (!c || !c->camera || !c->renderSettings) {
    refuse(command, "no camera and render settings to act on");
    return false;
  }
  return true;
}

bool
haveSettings(const char* command, ExecutionContext* c)
{
  if (!c || !c->renderSettings) {
    refuse(command, "no render settings to act on");
    return false;
  }
  return true;
}

// Index into the scene's per-channel appearance arrays.
bool
sceneChannel(const char* command, ExecutionContext* c, int32_t channel)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return false;
  }
  if (channel < 0 || channel >= Scene::MAX_CHANNELS) {
    refuse(
      command, "channel ", channel, " is outside the scene's channel slots 0 to ", Scene::MAX_CHANNELS - 1);
    return false;
  }
  return true;
}

// A channel of the loaded image, for the lookup-table commands.
ImageChannel*
imageChannel(const char* command, ExecutionContext* c, int32_t channel)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  if (!c->scene->volume) {
    refuse(command, "no volume is loaded");
    return nullptr;
  }
  const uint32_t count = c->scene->volume->sizeC();
  if (channel < 0 || uint32_t(channel) >= count) {
    refuse(command, "channel ", channel, " is not a channel of the loaded volume (", count, " channels)");
    return nullptr;
  }
  return c->scene->volume->channel(uint32_t(channel));
}

// Protocol light index i is scene light slot i + 1 (index 0 is the area light; the sky
// light in slot 0 has its own commands).
Light*
lightSlot(const char* command, ExecutionContext* c, int32_t index)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  if (index < 0 || index > Lighting::MAX_LIGHTS - 2) {
    refuse(command, "light index ", index, " is outside 0 to ", Lighting::MAX_LIGHTS - 2);
    return nullptr;
  }
  return &c->scene->lighting.m_lights[size_t(index) + 1];
}

Light*
skyLight(const char* command, ExecutionContext* c)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  return &c->scene->lighting.m_lights[0];
}

// The double nearest to the shortest decimal that reads back as the same float, so
// that a voxel size of 0.1f is replied as 0.1 and not as 0.10000000149011612.
double
replyNumber(float v)
{
  for (int digits = 6; digits <= 9; ++digits) {
    const double d = QString::number(double(v), 'g', digits).toDouble();
    if (float(d) == v) {
      return d;
    }
  }
  return double(v);
}

// More than this many path-trace passes per frame would hold the render thread (and
// with it the server-wide GL lock) for hours.
constexpr int32_t kMaxRenderIterations = 100000;

} // namespace

void
SessionCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "Session command: " << printable(m_name);
}

void
AssetPathCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "AssetPath command: " << printable(m_path);
}

void
LoadOmeTifCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "LoadOmeTif command: " << printable(m_path);
  if (!haveScene("LoadOmeTifCommand", c) || !haveCamera("LoadOmeTifCommand", c)) {
    return;
  }
  // The existence test reads the path as UTF-8 up to its first zero byte; the reader
  // gets the bytes unchanged.
  const QString path = QString::fromUtf8(m_path.c_str());
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) {
    return;
  }
  // Opening a FIFO blocks until a writer comes, and a device may never end: either
  // would hold this client's render thread for ever. Directories go on to the reader,
  // which reports them.
  if (!info.isFile() && !info.isDir()) {
    refuse("LoadOmeTifCommand", "'", printable(m_path), "' is not a regular file");
    return;
  }
  std::shared_ptr<ImageXYZC> loaded = TiffVolumeReader::loadVolume(m_path, false);
  if (!loaded) {
    return;
  }
  // A cached volume is one object for every client that loaded the path. This scene
  // gets its own image over the same samples and histograms, so its lookup tables,
  // window/level and voxel size are its own and no other render thread reads them.
  std::shared_ptr<ImageXYZC> image = loaded->cloneSharingSamples();
  if (!image) {
    return;
  }

  Scene& scene = *c->scene;
  Camera& camera = *c->camera;
  scene.volume = image;
  scene.initSceneFromImage(image);
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();

  // Only the first 32 channels have appearance slots in the scene.
  const int slotCount = int(std::min<uint32_t>(image->sizeC(), uint32_t(Scene::MAX_CHANNELS)));
  for (int i = 0; i < slotCount; ++i) {
    scene.enabled[size_t(i)] = (i < 3);
    scene.opacity[size_t(i)] = 1.0f;
  }

  c->renderSettings->iterationCount = 0;
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty | VolumeDataDirty | ChannelsDirty);

  QJsonObject reply;
  reply["commandId"] = int(ID);
  reply["x"] = qint64(image->sizeX());
  reply["y"] = qint64(image->sizeY());
  reply["z"] = qint64(image->sizeZ());
  reply["c"] = qint64(image->sizeC());
  reply["t"] = 1;
  reply["pixel_size_x"] = replyNumber(image->physicalSizeX());
  reply["pixel_size_y"] = replyNumber(image->physicalSizeY());
  reply["pixel_size_z"] = replyNumber(image->physicalSizeZ());
  QJsonArray names;
  QJsonArray maxima;
  for (uint32_t i = 0; i < image->sizeC(); ++i) {
    names.append(image->channel(i)->name);
    maxima.append(int(image->channel(i)->max));
  }
  reply["channel_names"] = names;
  reply["channel_max_intensity"] = maxima;
  c->message = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

void
SetCameraPosCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraPos " << m_x << " " << m_y << " " << m_z;
  if (!haveCamera("SetCameraPosCommand", c) || !finiteValues("SetCameraPosCommand", { m_x, m_y, m_z })) {
    return;
  }
  c->camera->m_from = glm::vec3(m_x, m_y, m_z);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraTargetCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraTarget " << m_x << " " << m_y << " " << m_z;
  if (!haveCamera("SetCameraTargetCommand", c) ||
      !finiteValues("SetCameraTargetCommand", { m_x, m_y, m_z })) {
    return;
  }
  c->camera->m_target = glm::vec3(m_x, m_y, m_z);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraUpCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraUp " << m_x << " " << m_y << " " << m_z;
  if (!haveCamera("SetCameraUpCommand", c) || !finiteValues("SetCameraUpCommand", { m_x, m_y, m_z })) {
    return;
  }
  if (m_x == 0.0f && m_y == 0.0f && m_z == 0.0f) {
    refuse("SetCameraUpCommand", "the up vector (0 0 0) has no direction");
    return;
  }
  c->camera->m_up = glm::vec3(m_x, m_y, m_z);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraApertureCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraAperture " << m_aperture;
  if (!haveCamera("SetCameraApertureCommand", c) ||
      !finiteValues("SetCameraApertureCommand", { m_aperture })) {
    return;
  }
  c->camera->m_apertureSize = m_aperture;
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraProjectionCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraProjection " << m_projectionType << " " << m_value;
  if (!haveCamera("SetCameraProjectionCommand", c) ||
      !finiteValues("SetCameraProjectionCommand", { m_value })) {
    return;
  }
  Camera& camera = *c->camera;
  camera.m_projection = (m_projectionType == 1) ? Orthographic : Perspective;
  camera.Update();
  if (camera.m_projection == Orthographic) {
    camera.m_orthoScale = m_value;
  } else {
    camera.m_fieldOfView = m_value;
  }
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraFocalDistanceCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraFocalDistance " << m_distance;
  if (!haveCamera("SetCameraFocalDistanceCommand", c) ||
      !finiteValues("SetCameraFocalDistanceCommand", { m_distance })) {
    return;
  }
  c->camera->m_focusType = 3;
  c->camera->m_focalDistance = m_distance;
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraExposureCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraExposure " << m_exposure;
  if (!haveCamera("SetCameraExposureCommand", c) ||
      !finiteValues("SetCameraExposureCommand", { m_exposure })) {
    return;
  }
  c->camera->m_exposure = 1.0f - m_exposure;
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

bool
ChannelColorCommand::accept(ExecutionContext* c, const char* className, const char* logName) const
{
  LOG_DEBUG << logName << " " << m_channel << " " << m_r << " " << m_g << " " << m_b;
  return sceneChannel(className, c, m_channel) && finiteValues(className, { m_r, m_g, m_b });
}

void
ChannelColorCommand::store(ExecutionContext* c, std::array<glm::vec3, 32>& colours) const
{
  colours[size_t(m_channel)] = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->iterationCount = 0;
}

void
SetDiffuseColorCommand::execute(ExecutionContext* c)
{
  if (accept(c, "SetDiffuseColorCommand", "SetDiffuse")) {
    store(c, c->scene->diffuse);
  }
}

void
SetSpecularColorCommand::execute(ExecutionContext* c)
{
  if (accept(c, "SetSpecularColorCommand", "SetSpecular")) {
    store(c, c->scene->specular);
  }
}

void
SetEmissiveColorCommand::execute(ExecutionContext* c)
{
  if (accept(c, "SetEmissiveColorCommand", "SetEmissive")) {
    store(c, c->scene->emissive);
  }
}

void
SetRenderIterationsCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetRenderIterations " << m_iterations;
  if (!haveCamera("SetRenderIterationsCommand", c)) {
    return;
  }
  if (m_iterations < 0 || m_iterations > kMaxRenderIterations) {
    refuse(
      "SetRenderIterationsCommand", "iterations ", m_iterations, " is outside 0 to ", kMaxRenderIterations);
    return;
  }
  c->camera->m_exposureIterations = m_iterations;
}

void
SetStreamModeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetStreamMode " << m_mode;
  if (c && c->renderer) {
    c->renderer->setStreamMode(m_mode != 0);
  }
}

void
RequestRedrawCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "RequestRedraw";
}

void
SetResolutionCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetResolution " << m_width << " " << m_height;
  if (!haveCamera("SetResolutionCommand", c)) {
    return;
  }
  // A zero-sized target would make the camera's aspect ratio and screen step infinite.
  if (m_width <= 0 || m_height <= 0) {
    refuse("SetResolutionCommand", "resolution ", m_width, " x ", m_height, " is not positive");
    return;
  }
  if (c->renderer) {
    const int limit = c->renderer->maxRenderTargetSize();
    if (m_width > limit || m_height > limit) {
      refuse("SetResolutionCommand",
             "resolution ",
             m_width,
             " x ",
             m_height,
             " exceeds the largest render target ",
             limit);
      return;
    }
  }
  c->camera->m_film.SetWidth(m_width);
  c->camera->m_film.SetHeight(m_height);
  if (c->renderer) {
    c->renderer->resizeGL(m_width, m_height);
  }
  c->renderSettings->iterationCount = 0;
}

void
SetDensityCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetDensity " << m_density;
  if (!haveSettings("SetDensityCommand", c) || !nonNegativeValue("SetDensityCommand", "density", m_density)) {
    return;
  }
  c->renderSettings->densityScale = m_density;
  c->renderSettings->iterationCount = 0;
}

void
FrameSceneCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "FrameScene";
  if (!haveScene("FrameSceneCommand", c) || !haveCamera("FrameSceneCommand", c)) {
    return;
  }
  if (c->scene->boundingBox.isEmpty()) {
    refuse("FrameSceneCommand", "the scene's bounding box is empty (no volume loaded)");
    return;
  }
  c->camera->m_sceneBoundingBox = c->scene->boundingBox;
  c->camera->FrameScene();
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetGlossinessCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetGlossiness " << m_channel << " " << m_glossiness;
  if (!sceneChannel("SetGlossinessCommand", c, m_channel) ||
      !finiteValues("SetGlossinessCommand", { m_glossiness })) {
    return;
  }
  c->scene->glossiness[size_t(m_channel)] = m_glossiness;
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
}

void
EnableChannelCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "EnableChannel " << m_channel << " " << m_enabled;
  if (!sceneChannel("EnableChannelCommand", c, m_channel)) {
    return;
  }
  c->scene->enabled[size_t(m_channel)] = (m_enabled != 0);
  c->renderSettings->dirtyFlags.SetDirty(ChannelsDirty);
}

void
SetWindowLevelCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetWindowLevel " << m_channel << " " << m_window << " " << m_level;
  ImageChannel* channel = imageChannel("SetWindowLevelCommand", c, m_channel);
  if (!channel || !finiteValues("SetWindowLevelCommand", { m_window, m_level })) {
    return;
  }
  channel->applyWindowLevel(m_window, m_level);
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
}

void
OrbitCameraCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "OrbitCamera " << m_theta << " " << m_phi;
  if (!haveCamera("OrbitCameraCommand", c) || !finiteValues("OrbitCameraCommand", { m_theta, m_phi })) {
    return;
  }
  c->camera->OrbitByAngles(m_theta, m_phi);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetSkylightTopColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightTopColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightTopColorCommand", c);
  if (!sky || !finiteValues("SetSkylightTopColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  sky->m_colorTop = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetSkylightMiddleColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightMiddleColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightMiddleColorCommand", c);
  if (!sky || !finiteValues("SetSkylightMiddleColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  sky->m_colorMiddle = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetSkylightBottomColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightBottomColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightBottomColorCommand", c);
  if (!sky || !finiteValues("SetSkylightBottomColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  sky->m_colorBottom = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetLightPosCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetLightPos " << m_distance << " " << m_theta << " " << m_phi;
  Light* light = lightSlot("SetLightPosCommand", c, m_index);
  if (!light || !finiteValues("SetLightPosCommand", { m_distance, m_theta, m_phi })) {
    return;
  }
  light->m_distance = m_distance;
  light->m_theta = m_theta;
  light->m_phi = m_phi;
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetLightColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetLightColor " << m_index << " " << m_r << " " << m_g << " " << m_b;
  Light* light = lightSlot("SetLightColorCommand", c, m_index);
  if (!light || !finiteValues("SetLightColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  light->m_color = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetLightSizeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetLightSize " << m_index << " " << m_width << " " << m_height;
  Light* light = lightSlot("SetLightSizeCommand", c, m_index);
  // The light update takes the inverse of both sizes, of their halves and of their
  // product; a size so small or so large that one of these leaves float range would
  // make every sample of the light non-finite.
  if (!light || !positiveValues("SetLightSizeCommand", { m_width, m_height })) {
    return;
  }
  // The same expressions as the light update: a denormal half loses bits, so its
  // inverse can overflow where twice the inverse of the size does not.
  if (!std::isfinite(1.0f / (m_width * 0.5f)) || !std::isfinite(1.0f / (m_height * 0.5f)) ||
      !std::isnormal(m_width * m_height)) {
    refuse("SetLightSizeCommand", "size ", m_width, " x ", m_height, " has no finite inverse or area");
    return;
  }
  light->m_width = m_width;
  light->m_height = m_height;
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetClipRegionCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetClipRegion " << m_minx << " " << m_maxx << " " << m_miny << " " << m_maxy << " " << m_minz
            << " " << m_maxz;
  if (!haveScene("SetClipRegionCommand", c) || !haveSettings("SetClipRegionCommand", c)) {
    return;
  }
  c->scene->clipRegion.min = glm::vec3(m_minx, m_miny, m_minz);
  c->scene->clipRegion.max = glm::vec3(m_maxx, m_maxy, m_maxz);
  c->renderSettings->dirtyFlags.SetDirty(RoiDirty);
}

void
SetVoxelScaleCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetVoxelScale " << m_x << " " << m_y << " " << m_z;
  if (!haveScene("SetVoxelScaleCommand", c) || !haveSettings("SetVoxelScaleCommand", c)) {
    return;
  }
  if (!c->scene->volume) {
    refuse("SetVoxelScaleCommand", "no volume is loaded");
    return;
  }
  // Zero is what the viewer's volume-scale spinners allow, and an exported script sends
  // it on: the normalized box then falls back to the voxel counts, as in the viewer. A
  // negative size has no meaning.
  if (!finiteValues("SetVoxelScaleCommand", { m_x, m_y, m_z })) {
    return;
  }
  if (m_x < 0.0f || m_y < 0.0f || m_z < 0.0f) {
    refuse("SetVoxelScaleCommand", "negative value in (", list({ m_x, m_y, m_z }), ")");
    return;
  }
  c->scene->volume->setPhysicalSize(m_x, m_y, m_z);
  c->scene->initSceneFromImage(c->scene->volume);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
AutoThresholdCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "AutoThreshold " << m_channel << " " << m_method;
  ImageChannel* channel = imageChannel("AutoThresholdCommand", c, m_channel);
  if (!channel) {
    return;
  }
  // Unknown methods are reported by the channel and fall back to Pct98.
  channel->applyAutoThreshold(m_method);
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
}

void
SetPercentileThresholdCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetPercentileThreshold " << m_channel << " " << m_pctLow << " " << m_pctHigh;
  ImageChannel* channel = imageChannel("SetPercentileThresholdCommand", c, m_channel);
  if (!channel || !finiteValues("SetPercentileThresholdCommand", { m_pctLow, m_pctHigh })) {
    return;
  }
  channel->applyPercentiles(m_pctLow, m_pctHigh);
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
}

void
SetOpacityCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetOpacity " << m_channel << " " << m_opacity;
  if (!sceneChannel("SetOpacityCommand", c, m_channel) ||
      !nonNegativeValue("SetOpacityCommand", "opacity", m_opacity)) {
    return;
  }
  c->scene->opacity[size_t(m_channel)] = m_opacity;
  c->renderSettings->iterationCount = 0;
}

void
SetPrimaryRayStepSizeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetPrimaryRayStepSize " << m_stepSize;
  if (!haveSettings("SetPrimaryRayStepSizeCommand", c) ||
      !positiveValues("SetPrimaryRayStepSizeCommand", { m_stepSize })) {
    return;
  }
  c->renderSettings->primaryStepSize = m_stepSize;
  c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
}

void
SetSecondaryRayStepSizeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSecondaryRayStepSize " << m_stepSize;
  if (!haveSettings("SetSecondaryRayStepSizeCommand", c) ||
      !positiveValues("SetSecondaryRayStepSizeCommand", { m_stepSize })) {
    return;
  }
  c->renderSettings->secondaryStepSize = m_stepSize;
  c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
}
