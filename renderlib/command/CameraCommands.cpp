/*
 * Applies camera edits to the state of the executing thread. An execute() here logs its arguments,
 * runs its checks, writes the camera and last raises CameraDirty in the render settings. The
 * checks stand before the first write, so a refused command leaves both the camera and the dirty
 * flags as they were. haveCamera() has to precede the first use of the camera, and it also proves
 * renderSettings non-null for the closing SetDirty() call.
 */
#include "renderlib/command/CameraCommands.h"

#include "renderlib/command/CommandChecks.h"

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

using namespace commandcheck;

void
SetCameraPosCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraPos " << m_x << " " << m_y << " " << m_z;
  // One NaN or infinite coordinate refuses the whole position, so the eye never ends up with a mix
  // of old and new coordinates.
  if (!haveCamera("SetCameraPosCommand", c) || !finiteValues(c, "SetCameraPosCommand", { m_x, m_y, m_z })) {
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
      !finiteValues(c, "SetCameraTargetCommand", { m_x, m_y, m_z })) {
    return;
  }
  c->camera->m_target = glm::vec3(m_x, m_y, m_z);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
SetCameraUpCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetCameraUp " << m_x << " " << m_y << " " << m_z;
  if (!haveCamera("SetCameraUpCommand", c) || !finiteValues(c, "SetCameraUpCommand", { m_x, m_y, m_z })) {
    return;
  }
  // The comparison is exact, and -0 counts as 0. A tiny vector such as (0 0 0.001) still has a
  // direction and passes; it is stored as given, without being normalized here.
  if (m_x == 0.0f && m_y == 0.0f && m_z == 0.0f) {
    refuse(c, "SetCameraUpCommand", "the up vector (0 0 0) has no direction");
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
      !finiteValues(c, "SetCameraApertureCommand", { m_aperture })) {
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
      !finiteValues(c, "SetCameraProjectionCommand", { m_value })) {
    return;
  }
  Camera& camera = *c->camera;
  camera.m_projection = (m_projectionType == 1) ? Orthographic : Perspective;
  camera.Update();
  // m_value has one meaning per projection, so this branch writes just the matching field and
  // leaves the other one alone.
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
      !finiteValues(c, "SetCameraFocalDistanceCommand", { m_distance })) {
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
      !finiteValues(c, "SetCameraExposureCommand", { m_exposure })) {
    return;
  }
  // The term is inverted: an argument of 0.75 stores 0.25, so a larger argument gives a smaller
  // stored value.
  c->camera->m_exposure = 1.0f - m_exposure;
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
FrameSceneCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "FrameScene";
  // Two checks are needed because haveCamera() says nothing about the scene, whose bounding box is
  // read next.
  if (!haveScene("FrameSceneCommand", c) || !haveCamera("FrameSceneCommand", c)) {
    return;
  }
  // Refusing here, ahead of the copy below, keeps the box the camera already holds.
  if (c->scene->boundingBox.isEmpty()) {
    refuse(c, "FrameSceneCommand", "the scene's bounding box is empty (no volume loaded)");
    return;
  }
  // FrameScene() takes no arguments, so the box has to be in the camera before the call.
  c->camera->m_sceneBoundingBox = c->scene->boundingBox;
  c->camera->FrameScene();
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}

void
OrbitCameraCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "OrbitCamera " << m_theta << " " << m_phi;
  if (!haveCamera("OrbitCameraCommand", c) || !finiteValues(c, "OrbitCameraCommand", { m_theta, m_phi })) {
    return;
  }
  c->camera->OrbitByAngles(m_theta, m_phi);
  c->renderSettings->dirtyFlags.SetDirty(CameraDirty);
}
