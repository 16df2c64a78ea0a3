#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool
allFinite(const Camera& c)
{
  const float values[] = { c.m_N.x,
                           c.m_N.y,
                           c.m_N.z,
                           c.m_U.x,
                           c.m_U.y,
                           c.m_U.z,
                           c.m_V.x,
                           c.m_V.y,
                           c.m_V.z,
                           c.m_from.x,
                           c.m_from.y,
                           c.m_from.z,
                           c.m_up.x,
                           c.m_up.y,
                           c.m_up.z,
                           c.m_film.m_screen.x,
                           c.m_film.m_screen.y,
                           c.m_film.m_screen.z,
                           c.m_film.m_screen.w,
                           c.m_film.m_invScreen.x,
                           c.m_film.m_invScreen.y,
                           c.m_film.m_aspectRatio };
  for (float v : values) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

void
expectVec(const glm::vec3& actual, const glm::vec3& expected, float tol = 1e-5f)
{
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// Camera at (0, 0, 1) looking at the origin with +Y up.
Camera
frontCamera()
{
  Camera c;
  c.m_from = glm::vec3(0.0f, 0.0f, 1.0f);
  c.m_target = glm::vec3(0.0f);
  c.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
  c.Update();
  return c;
}

} // namespace

TEST(CameraFilm, DefaultsAndResize)
{
  CameraFilm film;
  EXPECT_EQ(film.m_width, 640);
  EXPECT_EQ(film.m_height, 480);
  EXPECT_EQ(film.m_numPixels, 640 * 480);
  EXPECT_FLOAT_EQ(film.m_aspectRatio, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(film.m_diagonal, 800.0f);

  film.SetSize(300, 400);
  EXPECT_EQ(film.m_numPixels, 120000);
  EXPECT_FLOAT_EQ(film.m_invSize.x, 1.0f / 300.0f);
  EXPECT_FLOAT_EQ(film.m_invSize.y, 1.0f / 400.0f);
  EXPECT_FLOAT_EQ(film.m_aspectRatio, 0.75f);
  EXPECT_FLOAT_EQ(film.m_diagonal, 500.0f);

  // A size whose pixel count does not fit an int saturates instead of overflowing.
  film.SetSize(100000, 100000);
  EXPECT_EQ(film.m_numPixels, std::numeric_limits<int>::max());
  EXPECT_FLOAT_EQ(film.m_aspectRatio, 1.0f);
}

TEST(Camera, ScreenWindowPerspective640x480)
{
  Camera c;
  c.Update();
  const float h = static_cast<float>(std::tan(27.5 * kPi / 180.0));
  const float w = h * 4.0f / 3.0f;
  EXPECT_NEAR(h, 0.5206f, 1e-4f);
  EXPECT_FLOAT_EQ(c.m_film.m_screen.x, -w);
  EXPECT_FLOAT_EQ(c.m_film.m_screen.y, w);
  EXPECT_FLOAT_EQ(c.m_film.m_screen.z, h);
  EXPECT_FLOAT_EQ(c.m_film.m_screen.w, -h);
  EXPECT_FLOAT_EQ(c.m_film.m_invScreen.x, 2.0f * w / 640.0f);
  EXPECT_FLOAT_EQ(c.m_film.m_invScreen.y, -2.0f * h / 480.0f);
  // Default eye (500, 500, 500) looking at the origin.
  expectVec(c.m_N, -glm::normalize(glm::vec3(1.0f)));
  EXPECT_NEAR(glm::dot(c.m_U, c.m_N), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::dot(c.m_V, c.m_N), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(c.m_U), 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(c.isPerspective(), 1.0f);
}

TEST(Camera, OrthographicHalfHeightIgnoresFieldOfView)
{
  for (float fov : { 10.0f, 55.0f, 120.0f }) {
    Camera c;
    c.m_projection = Orthographic;
    c.m_orthoScale = 0.5f;
    c.m_fieldOfView = fov;
    c.Update();
    EXPECT_FLOAT_EQ(c.m_film.m_screen.z, 0.5f) << "fov " << fov;
    EXPECT_FLOAT_EQ(c.m_film.m_screen.w, -0.5f) << "fov " << fov;
    EXPECT_FLOAT_EQ(c.m_film.m_screen.y, 0.5f * 4.0f / 3.0f) << "fov " << fov;
    EXPECT_FLOAT_EQ(c.isPerspective(), 0.0f);
  }
}

TEST(Camera, FrameSceneUnitBox)
{
  struct Case
  {
    ProjectionType projection;
    float expectedZ;
  };
  const float perspZ = 0.5f + static_cast<float>((std::sqrt(3.0) * 0.5) / std::tan(27.5 * kPi / 180.0));
  const Case cases[] = { { Perspective, perspZ }, { Orthographic, 2.5f } };
  EXPECT_NEAR(perspZ, 2.163f, 1e-3f);
  for (const Case& tc : cases) {
    Camera c;
    c.m_projection = tc.projection;
    c.m_orthoScale = 3.0f;
    c.m_up = glm::vec3(1.0f, 0.0f, 0.0f);
    c.m_sceneBoundingBox = BoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
    c.FrameScene();
    expectVec(c.m_from, glm::vec3(0.5f, 0.5f, tc.expectedZ));
    expectVec(c.m_target, glm::vec3(0.5f));
    expectVec(c.m_up, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(c.m_orthoScale, 0.5f);
    expectVec(c.m_N, glm::vec3(0.0f, 0.0f, -1.0f));
    expectVec(c.m_U, glm::vec3(1.0f, 0.0f, 0.0f));
    expectVec(c.m_V, glm::vec3(0.0f, 1.0f, 0.0f));
  }
}

TEST(Camera, FrameSceneLeavesCameraUnchangedWhenItCannotFrame)
{
  Camera empty; // default box is empty: nothing loaded yet
  empty.FrameScene();
  expectVec(empty.m_from, glm::vec3(500.0f));
  expectVec(empty.m_target, glm::vec3(0.0f));
  EXPECT_TRUE(allFinite(empty));

  Camera zeroFov;
  zeroFov.m_fieldOfView = 0.0f;
  zeroFov.m_sceneBoundingBox = BoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
  zeroFov.FrameScene();
  expectVec(zeroFov.m_from, glm::vec3(500.0f));

  // A denormal field of view: the distance is finite in double but not in float.
  Camera tinyFov;
  tinyFov.m_fieldOfView = 1e-39f;
  tinyFov.m_sceneBoundingBox = BoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
  tinyFov.FrameScene();
  expectVec(tinyFov.m_from, glm::vec3(500.0f));
  EXPECT_TRUE(allFinite(tinyFov));
}

TEST(Camera, ZoomFactorsAndLimit)
{
  struct Case
  {
    const char* name;
    float startDistance;
    float argument;
    float factor;
  };
  const Case cases[] = {
    { "out", 2.0f, 1000.0f, 1.1f },          { "in", 2.0f, -1000.0f, 0.9f },
    { "in small arg", 2.0f, -0.01f, 0.9f },  { "at limit", 0.0005f, -1.0f, 1.0f },
    { "below limit", 0.0002f, -1.0f, 1.0f }, { "zero arg", 2.0f, 0.0f, 1.0f },
    { "out at limit", 0.0005f, 1.0f, 1.1f },
  };
  for (const Case& tc : cases) {
    Camera c;
    c.m_target = glm::vec3(1.0f, 2.0f, 3.0f);
    c.m_from = c.m_target + glm::vec3(0.0f, 0.0f, tc.startDistance);
    c.m_orthoScale = 0.5f;
    c.Zoom(tc.argument);
    EXPECT_NEAR(glm::length(c.m_from - c.m_target), tc.startDistance * tc.factor, 1e-6f) << tc.name;
    EXPECT_FLOAT_EQ(c.m_orthoScale, 0.5f * tc.factor) << tc.name;
    expectVec(c.m_target, glm::vec3(1.0f, 2.0f, 3.0f));
  }
}

TEST(Camera, RepeatedZoomOutStaysFiniteAndCanComeBack)
{
  // About 950 steps of 1.1 overflow a float; a long Control-drag upwards gets there.
  Camera c = frontCamera();
  for (int i = 0; i < 2000; ++i) {
    c.Zoom(1.0f);
  }
  const float far = glm::length(c.m_from - c.m_target);
  EXPECT_TRUE(std::isfinite(far));
  EXPECT_GT(far, 1e15f);
  EXPECT_TRUE(std::isfinite(c.m_orthoScale));
  c.Update();
  EXPECT_TRUE(allFinite(c));

  const float scale = c.m_orthoScale;
  c.Zoom(-1.0f);
  EXPECT_NEAR(glm::length(c.m_from - c.m_target), far * 0.9f, far * 1e-5f);
  EXPECT_FLOAT_EQ(c.m_orthoScale, scale * 0.9f);
}

TEST(Camera, OrbitKeepsDistanceAndRotatesAboutTarget)
{
  Camera c = frontCamera();
  // A horizontal drag of 90 degrees swings the eye a quarter turn about +Y.
  c.Orbit(0.0f, 90.0f);
  expectVec(c.m_from, glm::vec3(1.0f, 0.0f, 0.0f));
  expectVec(c.m_up, glm::vec3(0.0f, 1.0f, 0.0f));

  Camera d = frontCamera();
  d.m_target = glm::vec3(0.2f, -0.3f, 0.1f);
  d.Update();
  const float distance = glm::length(d.m_from - d.m_target);
  for (int i = 0; i < 20; ++i) {
    d.Orbit(7.0f * static_cast<float>(i % 5) - 10.0f, 3.0f + static_cast<float>(i));
    d.Update();
  }
  EXPECT_NEAR(glm::length(d.m_from - d.m_target), distance, 1e-4f);
  expectVec(d.m_target, glm::vec3(0.2f, -0.3f, 0.1f));
  EXPECT_TRUE(allFinite(d));
}

TEST(Camera, OrbitWithoutMovementChangesNothing)
{
  Camera c = frontCamera();
  c.Orbit(0.0f, 0.0f);
  expectVec(c.m_from, glm::vec3(0.0f, 0.0f, 1.0f));
  expectVec(c.m_up, glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_TRUE(allFinite(c));
}

TEST(Camera, OrbitByAngles)
{
  Camera c = frontCamera();
  c.OrbitByAngles(0.0f, 90.0f);
  expectVec(c.m_from, glm::vec3(1.0f, 0.0f, 0.0f));
  expectVec(c.m_up, glm::vec3(0.0f, 1.0f, 0.0f));

  // theta turns about up × offset, which is +X here: (0, 0, 1) goes to (0, -1, 0).
  Camera d = frontCamera();
  d.OrbitByAngles(90.0f, 0.0f);
  expectVec(d.m_from, glm::vec3(0.0f, -1.0f, 0.0f));
  expectVec(d.m_up, glm::vec3(0.0f, 0.0f, 1.0f));
}

TEST(Camera, PanMovesEyeAndTargetTogether)
{
  Camera c = frontCamera();
  c.Pan(0.0f, 640.0f); // one film width horizontally at distance 1
  expectVec(c.m_from, glm::vec3(1.0f, 0.0f, 1.0f));
  expectVec(c.m_target, glm::vec3(1.0f, 0.0f, 0.0f));

  Camera d = frontCamera();
  d.m_from = glm::vec3(0.0f, 0.0f, 3.0f);
  d.Update();
  d.Pan(64.0f, -32.0f);
  // Both components are scaled by the film width (640) and the distance (3).
  const glm::vec3 offset = glm::vec3(-32.0f / 640.0f * 3.0f, 64.0f / 640.0f * 3.0f, 0.0f);
  expectVec(d.m_from, glm::vec3(0.0f, 0.0f, 3.0f) + offset);
  expectVec(d.m_target, offset);
  EXPECT_NEAR(glm::length(d.m_from - d.m_target), 3.0f, 1e-5f);
}

TEST(Camera, MovesThatWouldLeaveTheFloatRangeAreNotTaken)
{
  // A target near the float limit, with the eye at distance ~3e38 from it: turning the
  // eye to the far side of the target, or panning by two such distances, would put it
  // near 6e38, which a float cannot hold.
  struct Case
  {
    const char* name;
    glm::vec3 target;
    void (*move)(Camera&);
    bool unchanged; // the move certainly overflows; otherwise it only has to stay finite
  };
  const Case cases[] = {
    { "orbit by angles, half a turn",
      { 0.0f, 0.0f, -3e38f },
      [](Camera& c) { c.OrbitByAngles(0.0f, 180.0f); },
      true },
    { "drag orbit, half a turn", { 0.0f, 0.0f, -3e38f }, [](Camera& c) { c.Orbit(0.0f, 180.0f); }, true },
    { "pan by two distances", { 0.0f, 0.0f, -3e38f }, [](Camera& c) { c.Pan(0.0f, 1280.0f); }, true },
    // Found by fuzzing the command batch: a far target, then an orbit by a huge angle.
    { "orbit by a huge angle about a far target",
      { 0.0f, 1.034e-25f, -3.169e38f },
      [](Camera& c) { c.OrbitByAngles(31.875f, 1.80275e28f); },
      false },
    { "drag orbit by huge angles about a far target",
      { 0.5f, -3.3895e38f, 4.177e19f },
      [](Camera& c) { c.Orbit(-1.5846e29f, 1.5846e29f); },
      false },
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Camera c = frontCamera();
    c.m_target = tc.target;
    c.Update();
    const Camera before = c;
    tc.move(c);
    if (tc.unchanged) {
      EXPECT_EQ(c.m_from, before.m_from);
      EXPECT_EQ(c.m_target, before.m_target);
      EXPECT_EQ(c.m_up, before.m_up);
    }
    c.Update();
    EXPECT_TRUE(allFinite(c));
  }
}

TEST(Camera, OrbitAnglesCountModuloOneTurn)
{
  // 10000 turns and a quarter: a float holds the angle exactly, but its product with
  // pi / 180 as a float would be off by about a milliradian.
  Camera quarter = frontCamera();
  quarter.OrbitByAngles(0.0f, 90.0f);
  Camera many = frontCamera();
  many.OrbitByAngles(0.0f, 3600090.0f);
  expectVec(many.m_from, quarter.m_from, 1e-6f);
  expectVec(quarter.m_from, glm::vec3(1.0f, 0.0f, 0.0f), 1e-6f);

  Camera drag = frontCamera();
  drag.Orbit(0.0f, 90.0f);
  Camera manyDrag = frontCamera();
  manyDrag.Orbit(0.0f, 3600090.0f);
  expectVec(manyDrag.m_from, drag.m_from, 1e-6f);
}

TEST(Camera, DegenerateInputNeverProducesNaN)
{
  // Up parallel to the view direction: U falls back to the last valid one.
  Camera up = frontCamera();
  up.m_up = glm::vec3(0.0f, 0.0f, 1.0f);
  up.Update();
  EXPECT_TRUE(allFinite(up));
  expectVec(up.m_U, glm::vec3(1.0f, 0.0f, 0.0f));
  expectVec(up.m_N, glm::vec3(0.0f, 0.0f, -1.0f));
  EXPECT_NEAR(glm::dot(up.m_V, up.m_N), 0.0f, 1e-6f);

  // Eye on the target: the previous basis is kept.
  Camera same = frontCamera();
  same.m_from = same.m_target;
  same.Update();
  EXPECT_TRUE(allFinite(same));
  expectVec(same.m_N, glm::vec3(0.0f, 0.0f, -1.0f));
  expectVec(same.m_U, glm::vec3(1.0f, 0.0f, 0.0f));
  expectVec(same.m_V, glm::vec3(0.0f, 1.0f, 0.0f));
  same.Orbit(10.0f, 5.0f);
  same.OrbitByAngles(10.0f, 5.0f);
  same.Pan(10.0f, 5.0f);
  same.Zoom(-1.0f);
  same.Update();
  EXPECT_TRUE(allFinite(same));

  // Zero film size is stored as 1 pixel.
  Camera film = frontCamera();
  film.m_film.SetSize(0, 0);
  film.Update();
  EXPECT_EQ(film.m_film.m_width, 1);
  EXPECT_EQ(film.m_film.m_height, 1);
  EXPECT_TRUE(allFinite(film));

  // A field of view the tangent cannot use keeps the last screen window.
  Camera fov = frontCamera();
  const glm::vec4 screen = fov.m_film.m_screen;
  fov.m_fieldOfView = std::nanf("");
  fov.Update();
  EXPECT_EQ(fov.m_film.m_screen, screen);

  // An orthographic half-height near the float limit: the half-width is finite but the
  // per-pixel step (twice it) is not, so the last screen window stays.
  Camera ortho = frontCamera();
  ortho.m_projection = Orthographic;
  ortho.m_orthoScale = 1.7e38f;
  ortho.Update();
  EXPECT_EQ(ortho.m_film.m_screen, screen);
  EXPECT_TRUE(allFinite(ortho));

  // An up vector too short to have a direction, and a view that turns onto the previous
  // U: what is left of U after removing its N part is rounding noise, not a direction.
  Camera tiny = frontCamera();
  tiny.m_up = glm::vec3(0.0f, -2.875e-30f, 2.314e-38f);
  tiny.m_from = glm::vec3(0.5f, 3.76e-37f, 0.0f);
  tiny.m_target = glm::vec3(10.875f, 2.351e-38f, 4.6e-44f);
  tiny.Update();
  EXPECT_TRUE(allFinite(tiny));
  EXPECT_NEAR(glm::length(tiny.m_V), 1.0f, 1e-5f);
  EXPECT_NEAR(glm::dot(tiny.m_U, tiny.m_N), 0.0f, 1e-5f);

  // Orbiting about an up vector parallel to the view.
  Camera orbit = frontCamera();
  orbit.m_up = glm::vec3(0.0f, 0.0f, 1.0f);
  orbit.OrbitByAngles(30.0f, 20.0f);
  orbit.Pan(3.0f, 4.0f);
  orbit.Update();
  EXPECT_TRUE(allFinite(orbit));
}
