#include "renderlib/scene/Camera.h"

#include "renderlib/core/Logging.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Whether normalising v gives a unit vector. The squared length must be a normal
// float: a zero or denormal one (components below about 1e-19) loses the direction,
// an overflowing one gives zero.
bool
isUsable(const glm::vec3& v)
{
  return std::isnormal(glm::dot(v, v));
}

glm::vec3
anyPerpendicular(const glm::vec3& n)
{
  // Cross with the world axis least aligned with n, which is never parallel to it.
  const glm::vec3 a = glm::abs(n);
  glm::vec3 axis(1.0f, 0.0f, 0.0f);
  if (a.y <= a.x && a.y <= a.z) {
    axis = glm::vec3(0.0f, 1.0f, 0.0f);
  } else if (a.z <= a.x && a.z <= a.y) {
    axis = glm::vec3(0.0f, 0.0f, 1.0f);
  }
  return glm::normalize(glm::cross(n, axis));
}

glm::dvec3
rotate(const glm::dmat4& r, const glm::dvec3& v)
{
  return glm::dvec3(r * glm::dvec4(v, 0.0));
}

// Degrees to radians after reducing to one turn: a huge angle keeps its meaning
// modulo 360 instead of losing every digit in the float product.
double
turnRadians(float degrees)
{
  return std::fmod(static_cast<double>(degrees), 360.0) * kDegToRad;
}

// Whether every component is finite and representable as a float. Camera moves are
// computed in double and kept only if they pass: an eye far from a far target can
// rotate to a point beyond float range, from which Update has no direction left.
bool
fitsFloat(const glm::dvec3& v)
{
  constexpr double kMax = std::numeric_limits<float>::max();
  return std::abs(v.x) <= kMax && std::abs(v.y) <= kMax && std::abs(v.z) <= kMax;
}

bool
isUsable(const glm::dvec3& v)
{
  return std::isnormal(glm::dot(v, v));
}

// Sets the eye and up of an orbit, unless either left the float range.
void
moveEye(Camera& camera, const glm::dvec3& from, const glm::dvec3& up, const char* move)
{
  if (!fitsFloat(from) || !fitsFloat(up)) {
    LOG_WARNING << "Camera::" << move << ": the eye would leave the float range (" << from.x << ", " << from.y
                << ", " << from.z << "), camera left unchanged";
    return;
  }
  camera.m_from = glm::vec3(from);
  camera.m_up = glm::vec3(up);
}
} // namespace

void
CameraFilm::SetWidth(int width)
{
  m_width = std::max(width, 1);
  Update();
}

void
CameraFilm::SetHeight(int height)
{
  m_height = std::max(height, 1);
  Update();
}

void
CameraFilm::SetSize(int width, int height)
{
  m_width = std::max(width, 1);
  m_height = std::max(height, 1);
  Update();
}

void
CameraFilm::Update()
{
  const int w = std::max(m_width, 1);
  const int h = std::max(m_height, 1);
  // Clamped rather than overflowed: no render target is that large, but the size can
  // come from a request before any renderer has checked it.
  m_numPixels = static_cast<int>(std::min<int64_t>(int64_t(w) * h, std::numeric_limits<int>::max()));
  m_invSize = glm::vec2(1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
  m_aspectRatio = static_cast<float>(w) / static_cast<float>(h);
  m_diagonal =
    std::sqrt(static_cast<float>(h) * static_cast<float>(h) + static_cast<float>(w) * static_cast<float>(w));
}

void
Camera::Update()
{
  const glm::vec3 view = m_target - m_from;
  if (isUsable(view)) {
    m_N = glm::normalize(view);
  } else if (!isUsable(m_N)) {
    m_N = glm::vec3(0.0f, 0.0f, 1.0f);
  }

  // A vector within rounding error of N (up almost along the view, or what is left of
  // the previous U after removing its N part) leaves only rounding noise, which is no
  // longer perpendicular to N; below this squared sine it counts as parallel.
  constexpr float kMinSin2 = 1e-6f;
  const glm::vec3 right = glm::cross(m_N, m_up);
  if (isUsable(right) && glm::dot(right, right) > kMinSin2 * glm::dot(m_up, m_up)) {
    m_U = glm::normalize(right);
  } else {
    const glm::vec3 previous = m_U - glm::dot(m_U, m_N) * m_N;
    m_U = (isUsable(previous) && glm::dot(previous, previous) > kMinSin2 * glm::dot(m_U, m_U))
            ? glm::normalize(previous)
            : anyPerpendicular(m_N);
  }
  m_V = glm::normalize(glm::cross(m_U, m_N));

  const float h = (m_projection == Orthographic)
                    ? m_orthoScale
                    : static_cast<float>(std::tan(static_cast<double>(m_fieldOfView) * kDegToRad * 0.5));
  const float w = h * m_film.m_aspectRatio;
  // The per-pixel step doubles the half-extent, so a scale near the float limit
  // would overflow there.
  const glm::vec2 step(2.0f * w / static_cast<float>(std::max(m_film.m_width, 1)),
                       -2.0f * h / static_cast<float>(std::max(m_film.m_height, 1)));
  if (!(std::isfinite(h) && std::isfinite(w) && h > 0.0f && w > 0.0f && std::isfinite(step.x) &&
        std::isfinite(step.y))) {
    return;
  }
  m_film.m_screen = glm::vec4(-w, w, h, -h);
  m_film.m_invScreen = step;
}

void
Camera::FrameScene()
{
  if (m_sceneBoundingBox.isEmpty()) {
    LOG_DEBUG << "Camera::FrameScene: scene box is empty, camera left unchanged";
    return;
  }
  const glm::vec3 center = m_sceneBoundingBox.center();
  double distance = 2.0;
  if (m_projection != Orthographic) {
    const glm::dvec3 extent = glm::abs(glm::dvec3(m_sceneBoundingBox.extent()));
    const double diagonal = glm::length(extent);
    distance = (diagonal * 0.5) / std::tan(static_cast<double>(m_fieldOfView) * 0.5 * kDegToRad);
  }
  // A field of view of a few ulps gives a distance beyond float range: the eye would
  // land at infinity.
  if (!(std::isfinite(distance) && distance > 0.0 &&
        distance <= static_cast<double>(std::numeric_limits<float>::max()))) {
    LOG_WARNING << "Camera::FrameScene: cannot frame the box with field of view " << m_fieldOfView
                << " (distance " << distance << "), camera left unchanged";
    return;
  }
  m_target = center;
  m_up = glm::vec3(0.0f, 1.0f, 0.0f);
  m_orthoScale = 0.5f;
  m_from = center + glm::vec3(0.0f, 0.0f, static_cast<float>(distance));
  Update();
}

void
Camera::Orbit(float a, float b)
{
  const double angle =
    std::fmod(std::hypot(static_cast<double>(a), static_cast<double>(b)), 360.0) * kDegToRad;
  const glm::dvec3 up(m_up);
  const glm::dvec3 drag = static_cast<double>(a) * up - static_cast<double>(b) * glm::dvec3(m_U);
  const glm::dvec3 offset = glm::dvec3(m_from) - glm::dvec3(m_target);
  const glm::dvec3 axis = glm::cross(drag, offset);
  // No movement, or a drag along the view direction: there is no rotation axis.
  if (!(angle > 0.0) || !std::isfinite(angle) || !isUsable(axis)) {
    return;
  }
  const glm::dmat4 r = glm::rotate(glm::dmat4(1.0), angle, glm::normalize(axis));
  moveEye(*this, glm::dvec3(m_target) + rotate(r, offset), rotate(r, up), "Orbit");
}

void
Camera::OrbitByAngles(float theta, float phi)
{
  const glm::dvec3 up(m_up);
  const glm::dvec3 offset = glm::dvec3(m_from) - glm::dvec3(m_target);
  glm::dvec3 horizontal = glm::cross(up, offset);
  if (!isUsable(horizontal)) {
    // up parallel to the view: the last screen-right vector is the horizontal axis.
    horizontal = glm::dvec3(m_U);
  }
  glm::dmat4 r1(1.0);
  if (theta != 0.0f && std::isfinite(theta) && isUsable(horizontal)) {
    r1 = glm::rotate(glm::dmat4(1.0), turnRadians(theta), glm::normalize(horizontal));
  }
  glm::dmat4 r2(1.0);
  if (phi != 0.0f && std::isfinite(phi)) {
    r2 = glm::rotate(glm::dmat4(1.0), turnRadians(phi), glm::dvec3(0.0, 1.0, 0.0));
  }
  const glm::dmat4 r = r2 * r1;
  moveEye(*this, glm::dvec3(m_target) + rotate(r, offset), rotate(r, up), "OrbitByAngles");
}

void
Camera::Pan(float a, float b)
{
  const glm::dvec3 d = glm::dvec3(m_target) - glm::dvec3(m_from);
  const glm::dvec3 up(m_up);
  glm::dvec3 right = glm::cross(d, up);
  right = isUsable(right) ? glm::normalize(right) : glm::dvec3(m_U);
  const double dist = glm::length(d);
  const double width = static_cast<double>(std::max(m_film.m_width, 1));
  const glm::dvec3 offset =
    right * (static_cast<double>(b) / width * dist) + up * (static_cast<double>(a) / width * dist);
  const glm::dvec3 from = glm::dvec3(m_from) + offset;
  const glm::dvec3 target = glm::dvec3(m_target) + offset;
  if (!fitsFloat(from) || !fitsFloat(target)) {
    return;
  }
  m_from = glm::vec3(from);
  m_target = glm::vec3(target);
}

void
Camera::Zoom(float direction)
{
  glm::vec3 v = m_from - m_target;
  float scale = m_orthoScale;
  if (direction > 0.0f) {
    scale *= 1.1f;
    v *= 1.1f;
  } else if (direction < 0.0f && glm::length(v) > 0.0005f) {
    scale *= 0.9f;
    v *= 0.9f;
  }
  // Zooming out without bound would overflow the eye position to infinity, from
  // which no zoom in can come back; stop at the last finite step instead.
  const glm::vec3 from = m_target + v;
  if (!std::isfinite(glm::length(v)) || !std::isfinite(scale) || !std::isfinite(glm::length(from))) {
    return;
  }
  m_orthoScale = scale;
  m_from = from;
}
