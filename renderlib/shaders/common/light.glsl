// A light as the host's Light sends it (colours already multiplied by their
// intensities): an area light facing m_N with frame m_U, m_V, or a sky sphere.
struct Light
{
  float m_theta;
  float m_phi;
  float m_width;
  float m_halfWidth;
  float m_height;
  float m_halfHeight;
  float m_distance;
  float m_skyRadius;
  vec3 m_P;
  vec3 m_target;
  vec3 m_N;
  vec3 m_U;
  vec3 m_V;
  float m_area;
  float m_areaPdf;
  vec3 m_color;
  vec3 m_colorTop;
  vec3 m_colorMiddle;
  vec3 m_colorBottom;
  int m_T; // 0 area light, 1 sky light
};
