/*
 * Turns scene state into the named values that shaders read. Constant tables pair a uniform name
 * with a getter, and the bind functions hand a table to UniformBinding for one program, with a
 * prefix or an index that completes the names. Channels take one step more: channelSlots first
 * packs the enabled ones into four slots, and a slot then serves as the source object of its own
 * binding. Light colours and the channel factors pass through boundedUniform on the way out.
 */
#include "renderlib/render/common/SceneUniforms.h"

#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/Light.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <algorithm>
#include <cmath>

namespace {
// Far below the float limit of about 3.4e38, so even a product of three bounded values, 1e30,
// stays finite.
constexpr float kMaxMagnitude = 1e10f;

const UniformEntry<Camera> kCameraUniforms[] = {
  { "m_from", [](const Camera& c) -> UniformValue { return c.m_from; } },
  { "m_U", [](const Camera& c) -> UniformValue { return c.m_U; } },
  { "m_V", [](const Camera& c) -> UniformValue { return c.m_V; } },
  { "m_N", [](const Camera& c) -> UniformValue { return c.m_N; } },
  { "m_screen", [](const Camera& c) -> UniformValue { return c.m_film.m_screen; } },
  { "m_invScreen", [](const Camera& c) -> UniformValue { return c.m_film.m_invScreen; } },
  { "m_focalDistance", [](const Camera& c) -> UniformValue { return c.m_focalDistance; } },
  { "m_apertureSize", [](const Camera& c) -> UniformValue { return c.m_apertureSize; } },
  { "m_isPerspective", [](const Camera& c) -> UniformValue { return c.isPerspective(); } },
};

// Apart from the four colours, values go out as the light stores them. Derived members such as
// m_halfWidth or m_areaPdf must therefore be up to date before the binding is set.
const UniformEntry<Light> kLightUniforms[] = {
  { "m_theta", [](const Light& l) -> UniformValue { return l.m_theta; } },
  { "m_phi", [](const Light& l) -> UniformValue { return l.m_phi; } },
  { "m_width", [](const Light& l) -> UniformValue { return l.m_width; } },
  { "m_halfWidth", [](const Light& l) -> UniformValue { return l.m_halfWidth; } },
  { "m_height", [](const Light& l) -> UniformValue { return l.m_height; } },
  { "m_halfHeight", [](const Light& l) -> UniformValue { return l.m_halfHeight; } },
  { "m_distance", [](const Light& l) -> UniformValue { return l.m_distance; } },
  { "m_skyRadius", [](const Light& l) -> UniformValue { return l.m_skyRadius; } },
  { "m_P", [](const Light& l) -> UniformValue { return l.m_P; } },
  { "m_target", [](const Light& l) -> UniformValue { return l.m_target; } },
  { "m_N", [](const Light& l) -> UniformValue { return l.m_N; } },
  { "m_U", [](const Light& l) -> UniformValue { return l.m_U; } },
  { "m_V", [](const Light& l) -> UniformValue { return l.m_V; } },
  { "m_area", [](const Light& l) -> UniformValue { return l.m_area; } },
  { "m_areaPdf", [](const Light& l) -> UniformValue { return l.m_areaPdf; } },
  { "m_color",
    [](const Light& l) -> UniformValue { return boundedUniform(l.m_color * l.m_colorIntensity); } },
  { "m_colorTop",
    [](const Light& l) -> UniformValue { return boundedUniform(l.m_colorTop * l.m_colorTopIntensity); } },
  { "m_colorMiddle",
    [](const Light& l) -> UniformValue {
      // The product is bounded, not its factors: 1e8 times 1e6 goes out as 1e10, and infinity
      // times 0, which is NaN, as 0.
      return boundedUniform(l.m_colorMiddle * l.m_colorMiddleIntensity);
    } },
  { "m_colorBottom",
    [](const Light& l) -> UniformValue {
      return boundedUniform(l.m_colorBottom * l.m_colorBottomIntensity);
    } },
  { "m_T", [](const Light& l) -> UniformValue { return static_cast<int>(l.m_T); } },
};
} // namespace

float
boundedUniform(float v)
{
  // NaN needs its own test: it fails each comparison inside std::min and std::max, and would come
  // out of them as 1e10. Infinities simply clamp to the limit of their sign.
  return std::isnan(v) ? 0.0f : std::max(-kMaxMagnitude, std::min(kMaxMagnitude, v));
}

glm::vec3
boundedUniform(const glm::vec3& v)
{
  // A bad component leaves the others alone: (NaN, 2, infinity) becomes (0, 2, 1e10).
  return glm::vec3(boundedUniform(v.x), boundedUniform(v.y), boundedUniform(v.z));
}

UniformBinding<Camera>
bindCameraUniforms(GLProgram& program, const std::string& prefix)
{
  return UniformBinding<Camera>(program, kCameraUniforms, prefix);
}

UniformBinding<Light>
bindLightUniforms(GLProgram& program, const std::string& prefix)
{
  return UniformBinding<Light>(program, kLightUniforms, prefix);
}

ChannelSlots
channelSlots(const Scene* scene, const ImageGpu& imggpu, int firstLutUnit)
{
  ChannelSlots out;
  // Every slot gets its unit before the early return. An unfilled slot left at unit 0 would point
  // at the unit the path tracer gives its volume texture.
  for (int k = 0; k < 4; ++k) {
    out.entries[k].lutUnit = firstLutUnit + k;
  }
  const ImageXYZC* volume = scene ? scene->volume.get() : nullptr;
  if (!volume) {
    return out;
  }
  // The smaller count keeps c valid both for the scene's per-channel arrays and for
  // imggpu.channels, should the two differ in length.
  const int count = std::min<int>(scene->channelCount(), static_cast<int>(imggpu.channels.size()));
  for (int c = 0; c < count && out.count < 4; ++c) {
    if (!scene->enabled[c]) {
      continue;
    }
    // Slots fill without gaps: with channels 1, 3 and 4 enabled, slots 0, 1 and 2 take them, slot
    // 3 keeps its defaults and count ends at 3.
    ChannelSlot& s = out.entries[out.count++];
    const ImageChannel* ch = volume->channel(static_cast<uint32_t>(c));
    s.channel = c;
    s.intensityMax = static_cast<float>(ch->max);
    s.intensityMin = static_cast<float>(ch->min);
    // A negative opacity (no command sets one) would emit.
    s.opacity = std::max(boundedUniform(scene->opacity[c]), 0.0f);
    s.roughness = boundedUniform(scene->glossiness[c]);
    s.emissive = boundedUniform(scene->emissive[c]);
    s.diffuse = boundedUniform(scene->diffuse[c]);
    s.specular = boundedUniform(scene->specular[c]);
  }
  return out;
}

UniformBinding<ChannelSlot>
bindChannelSlotUniforms(GLProgram& program, int k)
{
  // Element k of each array; the names carry the index, the values do not.
  static const UniformEntry<ChannelSlot> kSlotUniforms[] = {
    { "g_lutTexture", [](const ChannelSlot& s) -> UniformValue { return s.lutUnit; } },
    { "g_opacity", [](const ChannelSlot& s) -> UniformValue { return s.opacity; } },
    { "g_roughness", [](const ChannelSlot& s) -> UniformValue { return s.roughness; } },
    { "g_emissive", [](const ChannelSlot& s) -> UniformValue { return s.emissive; } },
    { "g_diffuse", [](const ChannelSlot& s) -> UniformValue { return s.diffuse; } },
    { "g_specular", [](const ChannelSlot& s) -> UniformValue { return s.specular; } },
  };
  // The index follows the table's name, so k = 2 looks up g_lutTexture[2].
  return UniformBinding<ChannelSlot>(program, kSlotUniforms, "", "[" + std::to_string(k) + "]");
}
