/*
 * Derives a light's size fields, position, area and orthonormal frame from its angles, distance,
 * size, type and the scene box. Position and target come first because the frame is built from the
 * direction between them, and update has to run again after any of these inputs changes.
 */
#include "renderlib/scene/Light.h"

#include <cmath>

namespace {
bool
isUsable(const glm::vec3& v)
{
  // A NaN or infinite component makes the length non-finite, so one test covers all three.
  const float len = glm::length(v);
  return std::isfinite(len) && len > 0.0f;
}
} // namespace

void
Light::update(const BoundingBox& box)
{
  m_invWidth = 1.0f / m_width;
  m_halfWidth = m_width * 0.5f;
  m_invHalfWidth = 1.0f / m_halfWidth;
  m_invHeight = 1.0f / m_height;
  m_halfHeight = m_height * 0.5f;
  m_invHalfHeight = 1.0f / m_halfHeight;

  if (box.isEmpty()) {
    // FLT_MAX corners would give an infinite sky radius and a zero area pdf.
    return;
  }

  m_target = box.center();
  m_P = m_target + m_distance * glm::vec3(std::sin(m_phi) * std::sin(m_theta),
                                          std::cos(m_phi),
                                          std::sin(m_phi) * std::cos(m_theta));

  if (m_T == LightType_Area) {
    m_area = m_width * m_height;
    m_areaPdf = 1.0f / m_area;
  } else if (m_T == LightType_Sky) {
    // The sky sits at the box centre and faces +Z whatever its angles; a unit cube gives a radius
    // of about 1732.
    m_P = box.center();
    m_target = m_P + glm::vec3(0.0f, 0.0f, 1.0f);
    m_skyRadius = 1000.0f * glm::length(box.max - box.min);
    m_area = 12.566371f * m_skyRadius * m_skyRadius;
    m_areaPdf = 1.0f / m_area;
  }

  const glm::vec3 toTarget = m_target - m_P;
  if (!isUsable(toTarget)) {
    return;
  }
  const glm::vec3 n = glm::normalize(toTarget);
  // Y crossed with a vertical n is zero, so X stands in.
  glm::vec3 u = (n.y == 1.0f || n.y == -1.0f) ? glm::cross(n, glm::vec3(1.0f, 0.0f, 0.0f))
                                              : glm::cross(n, glm::vec3(0.0f, 1.0f, 0.0f));
  if (!isUsable(u)) {
    // n is vertical to within rounding although n.y is not exactly +-1.
    u = glm::cross(n, glm::vec3(1.0f, 0.0f, 0.0f));
  }
  u = glm::normalize(u);
  m_N = n;
  m_U = u;
  m_V = glm::normalize(glm::cross(n, u));
}
