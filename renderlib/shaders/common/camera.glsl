#include "common/ray.glsl"
#include "common/sampling.glsl"

// The camera as the host's Camera sends it: eye, orthonormal frame, the screen
// window at unit distance and its size per pixel, thin-lens focus and aperture.
struct Camera
{
  vec3 m_from;
  vec3 m_U, m_V, m_N;
  vec4 m_screen; // left, right, bottom, top
  vec2 m_invScreen;
  float m_focalDistance;
  float m_apertureSize;
  float m_isPerspective;
};

// The ray through Pixel (in pixels from the bottom-left corner); ApertureRnd is a
// uniform sample that picks the point on the lens when the aperture is open.
Ray GenerateCameraRay(Camera cam, vec2 Pixel, vec2 ApertureRnd)
{
  vec2 ScreenPoint;
  ScreenPoint.x = cam.m_screen.x + (cam.m_invScreen.x * Pixel.x);
  ScreenPoint.y = cam.m_screen.z + (cam.m_invScreen.y * Pixel.y);

  vec3 RayO = cam.m_from;
  if (cam.m_isPerspective == 0.0) {
    RayO += (ScreenPoint.x * cam.m_U) + (ScreenPoint.y * cam.m_V);
  }
  vec3 RayD = normalize(cam.m_N + (ScreenPoint.x * cam.m_U) + (ScreenPoint.y * cam.m_V));
  if (cam.m_isPerspective == 0.0) {
    RayD = cam.m_N;
  }
  if (cam.m_apertureSize != 0.0) {
    vec2 LensUV = cam.m_apertureSize * getConcentricDiskSample(ApertureRnd);
    vec3 LI = cam.m_U * LensUV.x + cam.m_V * LensUV.y;
    RayO += LI;
    RayD = normalize((RayD * cam.m_focalDistance) - LI);
  }
  return newRay(RayO, RayD, 0.0, 1500000.0);
}
