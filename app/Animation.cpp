/*
 * Blends two viewer states into the one at a moment between them, and turns a camera about a world
 * axis. interpolateViewerState starts from a copy of the nearer state, so what it does not blend
 * switches halfway, then overwrites the continuous values through the mix helpers. Channels and
 * lights are paired by position in their lists, and the camera is rebuilt from a direction and a
 * distance around the target. Nothing is kept between calls, so frames can be computed in any
 * order.
 */
#include "app/Animation.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace {
float
mix(float a, float b, float t)
{
  return a + (b - a) * t;
}

glm::vec3
mix(const glm::vec3& a, const glm::vec3& b, float t)
{
  return a + (b - a) * t;
}

// Unit vector between unit vectors a and b on their great circle; for opposite
// vectors the turn goes about `fallbackAxis`.
glm::vec3
slerpDirection(const glm::vec3& a, const glm::vec3& b, float t, const glm::vec3& fallbackAxis)
{
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  const float cosAngle = std::clamp(glm::dot(a, b), -1.0f, 1.0f);
  const float angle = std::acos(cosAngle);
  if (angle < 1e-6f) {
    return glm::normalize(mix(a, b, t));
  }
  glm::vec3 axis = glm::cross(a, b);
  if (glm::length(axis) < 1e-6f) {
    // The axis must be perpendicular to a, so the turn passes through the side fallbackAxis points
    // to: from (1,0,0) to (-1,0,0) with fallback (0,0,1) the axis is (0,-1,0) and t = 0.5 gives
    // (0,0,1).
    axis = glm::cross(a, fallbackAxis);
    if (glm::length(axis) < 1e-6f) {
      axis = glm::cross(a, glm::vec3(1.0f, 0.0f, 0.0f));
    }
  }
  const glm::quat q = glm::angleAxis(angle * t, glm::normalize(axis));
  return glm::normalize(q * a);
}

// c starts default-constructed, so a field not set here is lost in the blend; mixLight starts from
// a copy instead.
ChannelViewerState
mixChannel(const ChannelViewerState& a, const ChannelViewerState& b, float t)
{
  ChannelViewerState c;
  c.window = mix(a.window, b.window, t);
  c.level = mix(a.level, b.level, t);
  c.glossiness = mix(a.glossiness, b.glossiness, t);
  c.diffuse = mix(a.diffuse, b.diffuse, t);
  c.specular = mix(a.specular, b.specular, t);
  c.emissive = mix(a.emissive, b.emissive, t);
  // Shown in either: shown, fading by opacity; the ends are exactly a and b.
  if (t <= 0.0f) {
    c.enabled = a.enabled;
  } else if (t >= 1.0f) {
    c.enabled = b.enabled;
  } else {
    c.enabled = a.enabled || b.enabled;
  }
  // A hidden end counts as opacity 0: from shown at 0.8 to hidden, t = 0.25 gives 0.6. At the ends
  // the stored opacity comes back.
  c.opacity = mix(a.enabled ? a.opacity : 0.0f, b.enabled ? b.opacity : 0.0f, t);
  if (t <= 0.0f) {
    c.opacity = a.opacity;
  } else if (t >= 1.0f) {
    c.opacity = b.opacity;
  }
  return c;
}

LightViewerState
mixLight(const LightViewerState& a, const LightViewerState& b, float t)
{
  LightViewerState l = t < 0.5f ? a : b;
  l.theta = mix(a.theta, b.theta, t);
  l.phi = mix(a.phi, b.phi, t);
  l.colorIntensity = mix(a.colorIntensity, b.colorIntensity, t);
  l.color = mix(a.color, b.color, t);
  l.topColor = mix(a.topColor, b.topColor, t);
  l.middleColor = mix(a.middleColor, b.middleColor, t);
  l.bottomColor = mix(a.bottomColor, b.bottomColor, t);
  l.topColorIntensity = mix(a.topColorIntensity, b.topColorIntensity, t);
  l.middleColorIntensity = mix(a.middleColorIntensity, b.middleColorIntensity, t);
  l.bottomColorIntensity = mix(a.bottomColorIntensity, b.bottomColorIntensity, t);
  l.width = mix(a.width, b.width, t);
  l.height = mix(a.height, b.height, t);
  l.distance = mix(a.distance, b.distance, t);
  return l;
}
} // namespace

ViewerState
interpolateViewerState(const ViewerState& a, const ViewerState& b, float t)
{
  t = std::clamp(t, 0.0f, 1.0f);
  ViewerState s = t < 0.5f ? a : b;
  s.name = a.name;
  s.exposure = mix(a.exposure, b.exposure, t);
  s.density = mix(a.density, b.density, t);
  s.fovY = mix(a.fovY, b.fovY, t);
  s.orthoScale = mix(a.orthoScale, b.orthoScale, t);
  s.aperture = mix(a.aperture, b.aperture, t);
  s.focalDistance = mix(a.focalDistance, b.focalDistance, t);
  s.primaryStepSize = mix(a.primaryStepSize, b.primaryStepSize, t);
  s.secondaryStepSize = mix(a.secondaryStepSize, b.secondaryStepSize, t);
  s.clipRegionMin = mix(a.clipRegionMin, b.clipRegionMin, t);
  s.clipRegionMax = mix(a.clipRegionMax, b.clipRegionMax, t);
  s.scale = mix(a.scale, b.scale, t);

  const size_t n = std::max(a.channels.size(), b.channels.size());
  s.channels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // A channel one state does not list keeps the other's appearance.
    const ChannelViewerState& ca = i < a.channels.size() ? a.channels[i] : b.channels[i];
    const ChannelViewerState& cb = i < b.channels.size() ? b.channels[i] : a.channels[i];
    s.channels[i] = mixChannel(ca, cb, t);
  }
  for (size_t i = 0; i < s.lights.size(); ++i) {
    s.lights[i] = mixLight(a.lights[i], b.lights[i], t);
  }

  if (a.eye && a.target && a.up && b.eye && b.target && b.up) {
    const glm::vec3 target = mix(*a.target, *b.target, t);
    const glm::vec3 offA = *a.eye - *a.target;
    const glm::vec3 offB = *b.eye - *b.target;
    const float distA = glm::length(offA);
    const float distB = glm::length(offB);
    // up turns separately from the view direction, so the two need not stay perpendicular.
    const glm::vec3 up = slerpDirection(glm::normalize(*a.up), glm::normalize(*b.up), t, glm::vec3(0, 0, 1));
    glm::vec3 dir;
    if (distA < 1e-12f || distB < 1e-12f) {
      // An eye on its target has no direction, so the other state's is used, or +z when neither
      // has one.
      dir = distA < 1e-12f ? (distB < 1e-12f ? glm::vec3(0, 0, 1) : offB / distB) : offA / distA;
    } else {
      dir = slerpDirection(offA / distA, offB / distB, t, up);
    }
    s.target = target;
    // With offsets (2,0,0) and (0,4,0), t = 0.5 puts the eye at distance 3 on the diagonal; a
    // straight blend would give (1,2,0), only 2.24 away.
    s.eye = target + dir * mix(distA, distB, t);
    s.up = up;
  }
  return s;
}

OrbitCamera
turntableCamera(const OrbitCamera& start, char axis, float radians)
{
  // Any axis character other than 'x' and 'z' means y.
  glm::vec3 a(0.0f, 1.0f, 0.0f);
  if (axis == 'x') {
    a = glm::vec3(1.0f, 0.0f, 0.0f);
  } else if (axis == 'z') {
    a = glm::vec3(0.0f, 0.0f, 1.0f);
  }
  const glm::quat q = glm::angleAxis(radians, a);
  OrbitCamera c;
  c.target = start.target;
  c.from = start.target + q * (start.from - start.target);
  // up is a direction, so it turns without the shift by the target.
  c.up = q * start.up;
  return c;
}
