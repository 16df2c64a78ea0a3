#pragma once

#include "renderlib/core/BoundingBox.h"

#include <glm/glm.hpp>

#include <cstdint>

enum LightType : int32_t
{
  LightType_Area = 0,
  LightType_Sky = 1
};

// Host copy of the path-trace shader's struct Light: the members shared with the
// shader carry the shader's names. The renderer sends each colour pre-multiplied
// by its intensity; the inverse width and height fields stay on the host.
struct Light
{
  float m_theta = 0.0f;     // azimuth, radians
  float m_phi = 1.5707964f; // polar angle from +Y, radians
  float m_width = 1.0f;
  float m_invWidth = 1.0f;
  float m_halfWidth = 0.5f;
  float m_invHalfWidth = 2.0f;
  float m_height = 1.0f;
  float m_invHeight = 1.0f;
  float m_halfHeight = 0.5f;
  float m_invHalfHeight = 2.0f;
  float m_distance = 1.0f; // from the box centre
  float m_skyRadius = 100.0f;
  glm::vec3 m_P{ 1.0f, 1.0f, 1.0f };
  glm::vec3 m_target{ 0.0f, 0.0f, 0.0f };
  glm::vec3 m_N{ 1.0f, 0.0f, 0.0f };
  glm::vec3 m_U{ 1.0f, 0.0f, 0.0f };
  glm::vec3 m_V{ 1.0f, 0.0f, 0.0f };
  float m_area = 1.0f;
  float m_areaPdf = 1.0f;
  glm::vec3 m_color{ 10.0f, 10.0f, 10.0f };
  glm::vec3 m_colorTop{ 10.0f, 10.0f, 10.0f };
  glm::vec3 m_colorMiddle{ 10.0f, 10.0f, 10.0f };
  glm::vec3 m_colorBottom{ 10.0f, 10.0f, 10.0f };
  float m_colorIntensity = 1.0f;
  float m_colorTopIntensity = 1.0f;
  float m_colorMiddleIntensity = 1.0f;
  float m_colorBottomIntensity = 1.0f;
  int32_t m_T = LightType_Area;

  // Recomputes the derived fields (inverse sizes, target, position, area, frame)
  // for the given scene box. An empty box (no volume yet) only refreshes the size
  // fields. When the frame cannot be formed (position equal to target) the previous
  // m_N, m_U, m_V are kept so the shader never sees NaN.
  void update(const BoundingBox& box);
};
