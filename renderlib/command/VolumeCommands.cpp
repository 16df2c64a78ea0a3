#include "renderlib/command/VolumeCommands.h"

#include "renderlib/command/CommandChecks.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/scene/VolumeDefaults.h"
#include "renderlib/command/RendererControl.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/io/LoadPolicy.h"
#include "renderlib/core/MemoryBudget.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>

using namespace commandcheck;

void
LoadOmeTifCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "LoadOmeTif command: " << printable(m_path);
  if (!haveScene("LoadOmeTifCommand", c) || !haveCamera("LoadOmeTifCommand", c)) {
    return;
  }
  // Which files a client may open at all, decided before the file is touched.
  const std::string forbidden = loadpolicy::refusal(m_path);
  if (!forbidden.empty()) {
    refusePath(c, "LoadOmeTifCommand", m_path, forbidden);
    return;
  }
  // The existence test reads the path as UTF-8 up to its first zero byte; the reader
  // gets the bytes unchanged.
  const QString path = QString::fromUtf8(m_path.c_str());
  const QFileInfo info(path);
  if (path.isEmpty()) {
    refusePath(c, "LoadOmeTifCommand", m_path, "empty path");
    return;
  }
  if (!info.exists()) {
    // The server resolves a relative path against its own working directory, which a
    // client on another machine cannot know: say so.
    refusePath(c,
               "LoadOmeTifCommand",
               m_path,
               info.isRelative()
                 ? "no such file (a relative path is read from the server's working directory)"
                 : "no such file");
    return;
  }
  if (info.isDir()) {
    refusePath(c, "LoadOmeTifCommand", m_path, "a directory, not a volume file");
    return;
  }
  // Opening a FIFO blocks until a writer comes, and a device may never end: either
  // would hold this client's render thread for ever.
  if (!info.isFile()) {
    refusePath(c, "LoadOmeTifCommand", m_path, "not a regular file");
    return;
  }
  if (!info.isReadable()) {
    refusePath(c, "LoadOmeTifCommand", m_path, "permission denied");
    return;
  }
  std::string failure;
  std::shared_ptr<ImageXYZC> loaded = TiffVolumeReader::loadVolume(m_path, false, LoadProgress(), &failure);
  if (!loaded) {
    refusePath(c, "LoadOmeTifCommand", m_path, failure.empty() ? "the file could not be read" : failure);
    return;
  }
  // A cached volume is one object for every client that loaded the path. This scene
  // gets its own image over the same samples and histograms, so its lookup tables,
  // window/level and voxel size are its own and no other render thread reads them.
  std::shared_ptr<ImageXYZC> image = loaded->cloneSharingSamples();
  if (!image) {
    refusePath(c, "LoadOmeTifCommand", m_path, "out of memory");
    return;
  }
  // A cached volume skipped the reader's checks; this client's GPU copy counts against the
  // server's memory budget for as long as its scene shows the volume.
  const uint32_t maxExtent = TiffVolumeReader::maxVolumeExtent();
  if (maxExtent != 0 && std::max({ image->sizeX(), image->sizeY(), image->sizeZ() }) > maxExtent) {
    refusePath(c,
               "LoadOmeTifCommand",
               m_path,
               "larger than the largest 3-D texture (" + std::to_string(maxExtent) + " per side)");
    return;
  }
  memorybudget::Hold gpuCopy = memorybudget::reserve(uint64_t(image->sizeX()) * image->sizeY() *
                                                     image->sizeZ() * memorybudget::kGpuBytesPerVoxel);
  if (!gpuCopy) {
    refusePath(c, "LoadOmeTifCommand", m_path, "its GPU copy would exceed the server's memory budget");
    return;
  }
  image->keepWhileAlive(std::move(gpuCopy));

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
  // A thin volume gets the density and march steps the viewer and the export tool give
  // it, unless this client has set them itself (before or after the load).
  if (fitUnchosenSettingsToVolume(*image, *c->renderSettings)) {
    c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
  }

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
  reply["pixel_size_unit"] = QString::fromStdString(image->physicalSizeUnit());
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
SetDensityCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetDensity " << m_density;
  if (!haveSettings("SetDensityCommand", c) ||
      !nonNegativeValue(c, "SetDensityCommand", "density", m_density)) {
    return;
  }
  c->renderSettings->densityScale = m_density;
  c->renderSettings->chosenSettings |= ChosenDensityScale;
  c->renderSettings->iterationCount = 0;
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
    refuse(c, "SetVoxelScaleCommand", "no volume is loaded");
    return;
  }
  // Zero is what the viewer's volume-scale spinners allow, and an exported script sends
  // it on: the normalized box then falls back to the voxel counts, as in the viewer. A
  // negative size has no meaning.
  if (!finiteValues(c, "SetVoxelScaleCommand", { m_x, m_y, m_z })) {
    return;
  }
  if (m_x < 0.0f || m_y < 0.0f || m_z < 0.0f) {
    refuse(c, "SetVoxelScaleCommand", "negative value in (", list({ m_x, m_y, m_z }), ")");
    return;
  }
  c->scene->volume->setPhysicalSize(m_x, m_y, m_z);
  c->scene->initSceneFromImage(c->scene->volume);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetPrimaryRayStepSizeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetPrimaryRayStepSize " << m_stepSize;
  if (!haveSettings("SetPrimaryRayStepSizeCommand", c) ||
      !positiveValues(c, "SetPrimaryRayStepSizeCommand", { m_stepSize })) {
    return;
  }
  c->renderSettings->primaryStepSize = m_stepSize;
  c->renderSettings->chosenSettings |= ChosenPrimaryStepSize;
  c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
}

void
SetSecondaryRayStepSizeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSecondaryRayStepSize " << m_stepSize;
  if (!haveSettings("SetSecondaryRayStepSizeCommand", c) ||
      !positiveValues(c, "SetSecondaryRayStepSizeCommand", { m_stepSize })) {
    return;
  }
  c->renderSettings->secondaryStepSize = m_stepSize;
  c->renderSettings->chosenSettings |= ChosenSecondaryStepSize;
  c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
}

void
SetRayMarchModeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetRayMarchMode " << m_mode;
  if (!haveSettings("SetRayMarchModeCommand", c)) {
    return;
  }
  if (m_mode == kPathTracer) {
    if (c->renderer) {
      c->renderer->setRendererKind(RendererKind::PathTrace);
    }
    return;
  }
  if (m_mode != RayMarchMode_Composite && m_mode != RayMarchMode_MaxIntensity) {
    refuse(c,
           "SetRayMarchModeCommand",
           "mode ",
           m_mode,
           " is neither -1 (path tracer), 0 (composite) nor 1 (maximum intensity)");
    return;
  }
  c->renderSettings->rayMarchMode = m_mode;
  c->renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
  if (c->renderer) {
    c->renderer->setRendererKind(RendererKind::RayMarch);
  }
}
