/*
 * Applies the skylight and area-light settings of a command batch to the lights of the context's
 * scene. Each execute logs its arguments, looks up the target light, checks the floats, and only
 * then writes the fields and raises LightsDirty, so a refused command leaves both the light and
 * the flags as they were. The three skylight commands write to one shared light, one colour each,
 * while the others pick their light by m_index. The lookup has to come first: its null result is
 * the only guard here before c->renderSettings is dereferenced.
 */
#include "renderlib/command/LightCommands.h"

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
SetSkylightTopColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightTopColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightTopColorCommand", c);
  // The null test short-circuits, so a failed lookup skips the value check.
  if (!sky || !finiteValues(c, "SetSkylightTopColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  sky->m_colorTop = glm::vec3(m_r, m_g, m_b);
  // iterationCount is not touched here; the flag alone announces the change.
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetSkylightMiddleColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightMiddleColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightMiddleColorCommand", c);
  if (!sky || !finiteValues(c, "SetSkylightMiddleColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  // Top and bottom colours keep their values, so the three skylight commands can arrive in any
  // order.
  sky->m_colorMiddle = glm::vec3(m_r, m_g, m_b);
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}

void
SetSkylightBottomColorCommand::execute(ExecutionContext* c)
{
  LOG_DEBUG << "SetSkylightBottomColor " << m_r << " " << m_g << " " << m_b;
  Light* sky = skyLight("SetSkylightBottomColorCommand", c);
  if (!sky || !finiteValues(c, "SetSkylightBottomColorCommand", { m_r, m_g, m_b })) {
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
  if (!light || !finiteValues(c, "SetLightPosCommand", { m_distance, m_theta, m_phi })) {
    return;
  }
  // One check has covered all three values, so a NaN angle cannot leave the light with a new
  // distance and old angles.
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
  if (!light || !finiteValues(c, "SetLightColorCommand", { m_r, m_g, m_b })) {
    return;
  }
  // Stored as sent, with no clamping: components above 1 are kept.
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
  if (!light || !positiveValues(c, "SetLightSizeCommand", { m_width, m_height })) {
    return;
  }
  // The same expressions as the light update: a denormal half loses bits, so its
  // inverse can overflow where twice the inverse of the size does not.
  if (!std::isfinite(1.0f / (m_width * 0.5f)) || !std::isfinite(1.0f / (m_height * 0.5f)) ||
      !std::isnormal(m_width * m_height)) {
    // For example, 1e-20 x 1e-20 has finite inverses, but its product 1e-40 is denormal, and 1e20
    // x 1e20 overflows to infinity; both end here. 2 x 0.5 passes, with half-size inverses 1 and 4
    // and area 1.
    refuse(c, "SetLightSizeCommand", "size ", m_width, " x ", m_height, " has no finite inverse or area");
    return;
  }
  light->m_width = m_width;
  light->m_height = m_height;
  c->renderSettings->dirtyFlags.SetDirty(LightsDirty);
}
