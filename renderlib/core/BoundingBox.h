#pragma once

#include <glm/glm.hpp>

#include <cfloat>

// Axis-aligned box in the scene's normalized units. The default is the empty box
// (min above max), which is what a scene holds until it knows its volume.
struct BoundingBox
{
  glm::vec3 min{ FLT_MAX, FLT_MAX, FLT_MAX };
  glm::vec3 max{ -FLT_MAX, -FLT_MAX, -FLT_MAX };

  BoundingBox() = default;
  BoundingBox(const glm::vec3& lo, const glm::vec3& hi)
    : min(lo)
    , max(hi)
  {
  }

  // True when min exceeds max on some axis (nothing to frame or light).
  bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
  glm::vec3 center() const { return (min + max) * 0.5f; }
  glm::vec3 extent() const { return max - min; }
};
