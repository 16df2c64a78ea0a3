#pragma once

#include "renderlib/core/BoundingBox.h"
#include "renderlib/scene/Light.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class ImageXYZC;

// The scene's lights: slot kSkyLight holds the sky light and slot kAreaLight the area
// light.
struct Lighting
{
  // The one light count: the slots the scene holds, the lights the path-trace shader
  // declares (its NUM_LIGHTS is defined from this value when the program is built) and
  // the slots the light commands reach. A light that is not rendered has no slot.
  static constexpr int kLightCount = 2;
  static constexpr int kSkyLight = 0;
  static constexpr int kAreaLight = 1;
  static_assert(kSkyLight < kLightCount && kAreaLight < kLightCount, "every default light has a slot");

  std::array<Light, kLightCount> m_lights{};
  int32_t m_numLights = 0;

  // Copies the light into the next free slot; ignored once all slots are in use.
  void addLight(const Light& light);
};

// What is rendered: the shown volume, per-channel appearance, lights, the volume's
// box and the clip region. A plain record, unlocked: it belongs to one thread (the
// GUI thread in the viewer, the owning render thread in the server).
class Scene
{
public:
  // Appearance slots. A volume with more channels keeps all of them, but only the
  // first MAX_CHANNELS get an appearance, can be shown, or are looked at by any loop.
  static constexpr int MAX_CHANNELS = 32;

  std::shared_ptr<ImageXYZC> volume;
  std::array<glm::vec3, MAX_CHANNELS> diffuse{};
  std::array<glm::vec3, MAX_CHANNELS> specular{};
  std::array<glm::vec3, MAX_CHANNELS> emissive{};
  std::array<float, MAX_CHANNELS> glossiness{};
  std::array<float, MAX_CHANNELS> opacity{};
  std::array<bool, MAX_CHANNELS> enabled{};
  Lighting lighting;
  BoundingBox boundingBox;
  // Per axis, fractions of boundingBox that stay visible.
  BoundingBox clipRegion{ glm::vec3(0.0f), glm::vec3(1.0f) };

  // Resets the lights to the default sky light (slot 0) and area light (slot 1).
  void initLights();

  // Default appearance for the first min(sizeC, MAX_CHANNELS) channels, the box
  // from the image's normalized dimensions, then every light in use is updated.
  // Callers assign `volume` first. A null image is logged and ignored.
  void initSceneFromImage(const std::shared_ptr<ImageXYZC>& image);

  // The box from the image, then every light in use is updated; appearance is kept.
  void updateBoundingBox(const std::shared_ptr<ImageXYZC>& image);

  // The first four shown channels of `volume` in increasing index; unfilled entries
  // are 0, so no volume or no shown channel gives (0, 0, 0, 0).
  std::array<int, 4> selectChannels() const;

  // Number of channels with appearance slots: min(volume's sizeC, MAX_CHANNELS),
  // 0 without a volume. Every per-channel loop over the scene uses this bound.
  int channelCount() const;

  // Visible part of the box in scene units: min + clipRegion × extent per axis.
  BoundingBox clippedBox() const;

  void updateLights();
};

// Default colours: three fixed ones (magenta, white, cyan) then n colours from a
// golden-ratio walk over hue in HSL (saturation 1, lightness 0.5). Channel i takes
// entries 3i, 3i + 1, 3i + 2; the result holds 3 × (3 + n) floats. n < 0 counts as 0.
std::vector<float> makeChannelColors(int n);
