/*
 * Tests the context and arguments of a command and reports what is wrong with them. Refusals end
 * in refuseText() or refusePath(), which log and, given a context, pass the reason to the batch's
 * refusals. The checks on channels and lights run haveScene() and haveSettings() first, so after
 * success the caller may use both c->scene and c->renderSettings. They stop at the first failure,
 * which keeps it to one refusal per check.
 */
#include "renderlib/command/CommandChecks.h"

#include "renderlib/core/Logging.h"
#include "renderlib/scene/Light.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QString>

#include <cmath>

void
commandcheck::refuseText(ExecutionContext* c, const char* command, const std::string& reason)
{
  LOG_WARNING << command << " refused: " << reason;
  if (c) {
    c->refusals.add(command, reason);
  }
}

void
commandcheck::refusePath(ExecutionContext* c,
                         const char* command,
                         const std::string& path,
                         const std::string& reason)
{
  // Only the log gets the escaped path; the refusal below takes the raw one.
  LOG_WARNING << command << " refused: " << reason << ": '" << printable(path) << "'";
  if (c) {
    c->refusals.addWithPath(command, reason, path);
  }
}

std::string
commandcheck::printable(const std::string& s)
{
  return logSafe(s);
}

std::string
commandcheck::list(std::initializer_list<float> values)
{
  std::ostringstream o;
  bool first = true;
  for (float v : values) {
    // The separator goes before each value but the first: 1 and 0.5 give "1 0.5".
    o << (first ? "" : " ") << v;
    first = false;
  }
  return o.str();
}

bool
commandcheck::finiteValues(ExecutionContext* c, const char* command, std::initializer_list<float> values)
{
  // Stops at the first bad value but reports the whole list, so two NaNs still make one refusal.
  for (float v : values) {
    if (!std::isfinite(v)) {
      refuse(c, command, "non-finite value in (", list(values), ")");
      return false;
    }
  }
  return true;
}

bool
commandcheck::positiveValues(ExecutionContext* c, const char* command, std::initializer_list<float> values)
{
  // Needed although NaN would also fail the test below: positive infinity is above zero and would
  // pass it.
  if (!finiteValues(c, command, values)) {
    return false;
  }
  for (float v : values) {
    if (!(v > 0.0f)) {
      refuse(c, command, "value not above zero in (", list(values), ")");
      return false;
    }
  }
  return true;
}

bool
commandcheck::nonNegativeValue(ExecutionContext* c, const char* command, const char* what, float v)
{
  // Zero is accepted, unlike in positiveValues().
  if (!std::isfinite(v) || v < 0.0f) {
    refuse(c, command, what, " ", v, " is not a finite value of at least 0");
    return false;
  }
  return true;
}

bool
commandcheck::haveScene(const char* command, ExecutionContext* c)
{
  // A null context is allowed: refuse() passes it on and refuseText() then only logs.
  if (!c || !c->scene) {
    refuse(c, command, "no scene to act on");
    return false;
  }
  return true;
}

bool
commandcheck::haveCamera(const char* command, ExecutionContext* c)
{
  // The settings are required too, because camera commands raise their dirty flag there.
  if (!c || !c->camera || !c->renderSettings) {
    refuse(c, command, "no camera and render settings to act on");
    return false;
  }
  return true;
}

bool
commandcheck::haveSettings(const char* command, ExecutionContext* c)
{
  if (!c || !c->renderSettings) {
    refuse(c, command, "no render settings to act on");
    return false;
  }
  return true;
}

bool
commandcheck::sceneChannel(const char* command, ExecutionContext* c, int32_t channel)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return false;
  }
  // The limit is the fixed number of slots in the scene, not the channel count of the volume, so
  // this check can pass with no volume loaded.
  if (channel < 0 || channel >= Scene::MAX_CHANNELS) {
    refuse(c,
           command,
           "channel ",
           channel,
           " is outside the scene's channel slots 0 to ",
           Scene::MAX_CHANNELS - 1);
    return false;
  }
  return true;
}

ImageChannel*
commandcheck::imageChannel(const char* command, ExecutionContext* c, int32_t channel)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  if (!c->scene->volume) {
    refuse(c, command, "no volume is loaded");
    return nullptr;
  }
  const uint32_t count = c->scene->volume->sizeC();
  // The sign is tested before the cast to unsigned. A volume of 3 channels accepts 0 to 2.
  if (channel < 0 || uint32_t(channel) >= count) {
    refuse(c, command, "channel ", channel, " is not a channel of the loaded volume (", count, " channels)");
    return nullptr;
  }
  return c->scene->volume->channel(uint32_t(channel));
}

Light*
commandcheck::lightSlot(const char* command, ExecutionContext* c, int32_t index)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  // Protocol indices count from the area light; the slots before it (the sky light)
  // have their own commands.
  constexpr int kLastIndex = Lighting::kLightCount - 1 - Lighting::kAreaLight;
  // The last index shrinks by the slots before the area light. If kLightCount were 4 and
  // kAreaLight 1, it would be 2, and index 2 would map to slot 3, the last one.
  if (index < 0 || index > kLastIndex) {
    refuse(c, command, "light index ", index, " names no rendered light (indices 0 to ", kLastIndex, ")");
    return nullptr;
  }
  // Points into the scene's own array, so the caller must not free it or keep it beyond the scene.
  return &c->scene->lighting.m_lights[size_t(index) + Lighting::kAreaLight];
}

Light*
commandcheck::skyLight(const char* command, ExecutionContext* c)
{
  if (!haveScene(command, c) || !haveSettings(command, c)) {
    return nullptr;
  }
  return &c->scene->lighting.m_lights[Lighting::kSkyLight];
}

double
commandcheck::replyNumber(float v)
{
  // Tries short forms first: 0.1f already matches at 6 digits, while 16777216 needs 8. Nine
  // significant digits are enough to restore any finite float.
  for (int digits = 6; digits <= 9; ++digits) {
    const double d = QString::number(double(v), 'g', digits).toDouble();
    if (float(d) == v) {
      return d;
    }
  }
  // NaN gets here, since it equals nothing, not even itself.
  return double(v);
}
