/*
 * Carries out requests that concern the client's session and its frames as a whole. The session
 * name, asset path and redraw request only leave a log line; the others write to the camera, the
 * render settings or the renderer. Where values are checked, that happens before anything is
 * stored, so a refused request changes nothing.
 */
#include "renderlib/command/SessionCommands.h"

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
SetRenderIterationsCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetRenderIterations " << m_iterations;
  if (!haveCamera("SetRenderIterationsCommand", c)) {
    return;
  }
  // Both ends are allowed: 0 passes, and so does kMaxRenderIterations itself.
  if (m_iterations < 0 || m_iterations > kMaxRenderIterations) {
    refuse(c,
           "SetRenderIterationsCommand",
           "iterations ",
           m_iterations,
           " is outside 0 to ",
           kMaxRenderIterations);
    return;
  }
  c->camera->m_exposureIterations = m_iterations;
}

void
SetStreamModeCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetStreamMode " << m_mode;
  // Without a renderer the request is dropped with no warning.
  if (c && c->renderer) {
    c->renderer->setStreamMode(m_mode != 0);
  }
}

void
RequestRedrawCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "RequestRedraw";
}

// The refusals come before the first write, so a rejected resolution cannot leave the film size
// and the render target disagreeing.
void
SetResolutionCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetResolution " << m_width << " " << m_height;
  if (!haveCamera("SetResolutionCommand", c)) {
    return;
  }
  // A zero-sized target would make the camera's aspect ratio and screen step infinite.
  if (m_width <= 0 || m_height <= 0) {
    refuse(c, "SetResolutionCommand", "resolution ", m_width, " x ", m_height, " is not positive");
    return;
  }
  if (c->renderer) {
    // With a limit of 16384, 20000 x 100 is refused, as one side alone is too long. Without a
    // renderer this test is skipped.
    const int limit = c->renderer->maxRenderTargetSize();
    if (m_width > limit || m_height > limit) {
      refuse(c,
             "SetResolutionCommand",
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
  // Iterations accumulated at the old size cannot be continued at the new one.
  c->renderSettings->iterationCount = 0;
}
