/*
 * Applies a client's edits to how single channels look. Edits are logged, checked by the
 * commandcheck helpers and only then written. Colours, glossiness, visibility and opacity go into
 * the scene's per-slot arrays, while the window/level and threshold commands change the lookup
 * table of the image channel itself. The last step makes the renderer take notice: colours and
 * opacity zero iterationCount, the others raise a dirty flag.
 */
#include "renderlib/command/MaterialCommands.h"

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

// The slot is tested first and && stops there, so a command with a bad slot and a bad colour is
// refused for the slot alone. m_a is neither logged nor tested.
bool
ChannelColorCommand::accept(ExecutionContext* c, const char* className, const char* logName) const
{
  LOG_DEBUG << logName << " " << m_channel << " " << m_r << " " << m_g << " " << m_b;
  return sceneChannel(className, c, m_channel) && finiteValues(c, className, { m_r, m_g, m_b });
}

// Needs accept() to have returned true: the cast would turn a negative channel into a huge index,
// and the array's operator[] need not check it.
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
SetGlossinessCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetGlossiness " << m_channel << " " << m_glossiness;
  if (!sceneChannel("SetGlossinessCommand", c, m_channel) ||
      !finiteValues(c, "SetGlossinessCommand", { m_glossiness })) {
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
  // Any non-zero value enables, so 2 or -1 acts like 1.
  c->scene->enabled[size_t(m_channel)] = (m_enabled != 0);
  c->renderSettings->dirtyFlags.SetDirty(ChannelsDirty);
}

void
SetWindowLevelCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetWindowLevel " << m_channel << " " << m_window << " " << m_level;
  // Unlike the scene slots, this is a channel of the loaded image. LoadOmeTifCommand gives the
  // scene its own clone of the volume, so the new table does not reach other clients.
  ImageChannel* channel = imageChannel("SetWindowLevelCommand", c, m_channel);
  if (!channel || !finiteValues(c, "SetWindowLevelCommand", { m_window, m_level })) {
    return;
  }
  channel->applyWindowLevel(m_window, m_level);
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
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
  // Raised for an unknown method too, since the fallback also changes the table.
  c->renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
}

void
SetPercentileThresholdCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetPercentileThreshold " << m_channel << " " << m_pctLow << " " << m_pctHigh;
  ImageChannel* channel = imageChannel("SetPercentileThresholdCommand", c, m_channel);
  if (!channel || !finiteValues(c, "SetPercentileThresholdCommand", { m_pctLow, m_pctHigh })) {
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
      !nonNegativeValue(c, "SetOpacityCommand", "opacity", m_opacity)) {
    return;
  }
  // Nothing here caps the value at 1, the opacity a load gives the slots it fills.
  c->scene->opacity[size_t(m_channel)] = m_opacity;
  c->renderSettings->iterationCount = 0;
}
