/*
 * Fills the scene's lights and per-channel appearance and derives the box and channel picks from
 * the volume. initSceneFromImage writes the appearance, then updateBoundingBox sets the box and
 * passes it to each light in use through updateLights. Lights added by initLights hold default
 * positions and frames until that happens. channelCount and selectChannels read volume, which none
 * of these functions assigns.
 */
#include "renderlib/scene/Scene.h"

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"

#include <QColor>

#include <algorithm>
#include <cmath>

void
Lighting::addLight(const Light& light)
{
  if (m_numLights < 0 || m_numLights >= kLightCount) {
    return;
  }
  m_lights[static_cast<size_t>(m_numLights)] = light;
  ++m_numLights;
}

void
Scene::initLights()
{
  // Dropping the count makes addLight refill from slot 0, so the sky must be added before the area
  // light to match kSkyLight and kAreaLight.
  lighting.m_numLights = 0;

  Light sky;
  sky.m_colorTop = glm::vec3(0.5f);
  sky.m_colorMiddle = glm::vec3(0.5f);
  sky.m_colorBottom = glm::vec3(0.5f);
  sky.m_T = LightType_Sky;
  lighting.addLight(sky);

  Light area;
  area.m_theta = 0.0f;
  area.m_phi = 1.5707964f;
  area.m_color = glm::vec3(100.0f);
  area.m_distance = 10.0f;
  area.m_width = 1.0f;
  area.m_height = 1.0f;
  area.m_T = LightType_Area;
  lighting.addLight(area);
}

void
Scene::updateLights()
{
  // m_numLights is public, so it is clamped to keep the index inside the array.
  const int n = std::clamp(lighting.m_numLights, 0, Lighting::kLightCount);
  for (int i = 0; i < n; ++i) {
    lighting.m_lights[static_cast<size_t>(i)].update(boundingBox);
  }
}

void
Scene::initSceneFromImage(const std::shared_ptr<ImageXYZC>& image)
{
  if (!image) {
    LOG_WARNING << "Scene::initSceneFromImage: no image given, scene left unchanged";
    return;
  }
  const int sizeC = static_cast<int>(image->sizeC());
  if (sizeC > MAX_CHANNELS) {
    LOG_WARNING << "Scene::initSceneFromImage: volume has " << sizeC << " channels; only the first "
                << MAX_CHANNELS << " get an appearance";
  }
  const int n = std::clamp(sizeC, 0, MAX_CHANNELS);
  // Holds nine floats more than the 3n read below: n = 2 gives 15 floats and reads up to index 5.
  const std::vector<float> colors = makeChannelColors(n);
  for (int i = 0; i < n; ++i) {
    const size_t s = static_cast<size_t>(i);
    enabled[s] = (i < 3);
    diffuse[s] = glm::vec3(colors[3 * s], colors[3 * s + 1], colors[3 * s + 2]);
    specular[s] = glm::vec3(0.0f);
    emissive[s] = glm::vec3(0.0f);
    opacity[s] = 1.0f;
    glossiness[s] = 1.0f;
  }
  updateBoundingBox(image);
}

void
Scene::updateBoundingBox(const std::shared_ptr<ImageXYZC>& image)
{
  if (!image) {
    LOG_WARNING << "Scene::updateBoundingBox: no image given, box left unchanged";
    return;
  }
  const glm::vec3 dims = image->normalizedDimensions();
  boundingBox = BoundingBox(glm::vec3(0.0f), dims);
  updateLights();
}

int
Scene::channelCount() const
{
  if (!volume) {
    return 0;
  }
  return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(volume->sizeC()), MAX_CHANNELS));
}

std::array<int, 4>
Scene::selectChannels() const
{
  std::array<int, 4> result{ 0, 0, 0, 0 };
  const int n = channelCount();
  size_t found = 0;
  // With channels 1, 4, 5, 7 and 9 enabled this stops at { 1, 4, 5, 7 }.
  for (int i = 0; i < n && found < result.size(); ++i) {
    if (enabled[static_cast<size_t>(i)]) {
      result[found++] = i;
    }
  }
  return result;
}

BoundingBox
Scene::clippedBox() const
{
  const glm::vec3 extent = boundingBox.max - boundingBox.min;
  // Both corners are measured from min: a side from 0 to 2 clipped to 0.25 and 0.75 becomes 0.5 to
  // 1.5.
  return BoundingBox(boundingBox.min + clipRegion.min * extent, boundingBox.min + clipRegion.max * extent);
}

std::vector<float>
makeChannelColors(int n)
{
  // A negative n would turn into a huge size in the reserve below.
  n = std::max(n, 0);
  std::vector<float> colors;
  colors.reserve(3 * (3 + static_cast<size_t>(n)));
  const float fixed[] = { 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f };
  colors.insert(colors.end(), std::begin(fixed), std::end(fixed));
  double hue = 0.0;
  for (int i = 0; i < n; ++i) {
    // Hues run 0, 0.618, 0.236 and so on, fmod keeping them in the range fromHslF accepts; channel
    // 3 gets the first, pure red.
    const QColor c = QColor::fromHslF(hue, 1.0, 0.5);
    colors.push_back(static_cast<float>(c.redF()));
    colors.push_back(static_cast<float>(c.greenF()));
    colors.push_back(static_cast<float>(c.blueF()));
    hue = std::fmod(hue + 0.618034, 1.0);
  }
  return colors;
}
