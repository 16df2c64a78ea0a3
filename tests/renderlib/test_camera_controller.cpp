/*
 * Drives a CameraController with mouse moves, zoom steps and a Qt event, then checks what reaches
 * the Camera and the RenderSettings it was given. The fixture wires the three objects together and
 * starts from a known pose, with the eye 2 units from the target and the pointer at (100, 100). A
 * move is measured from the stored last position, so that position is state carried between calls,
 * and tests that make a second independent drag run SetUp again first. The expected numbers
 * combine the drag delta, the pixel ratio, the 640-pixel film width and the eye distance.
 */
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/CameraController.h"
#include "renderlib/scene/RenderSettings.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

enum class Effect
{
  None,
  Orbit,
  Pan,
  ZoomIn,
  ZoomOut,
};

// One row of the mouse mapping table. dx and dy are pixel offsets from the start position (100,
// 100). dirty also tells whether the stored pointer position is expected to advance, which is not
// the same as the camera moving: control-left without movement has no effect yet is dirty.
struct Case
{
  const char* name;
  Qt::MouseButtons buttons;
  Qt::KeyboardModifiers modifiers;
  int dx;
  int dy;
  Effect effect;
  bool dirty;
};

class ControllerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    camera.m_from = glm::vec3(0.0f, 0.0f, 2.0f);
    camera.m_target = glm::vec3(0.0f);
    camera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
    camera.Update();
    controller.SetLastPosition(100, 100);
  }

  float distance() const { return glm::length(camera.m_from - camera.m_target); }

  Camera camera;
  RenderSettings settings;
  // Declared after the two objects it points to, so they are constructed before it and destroyed
  // after it.
  CameraController controller{ &settings, &camera };
};

} // namespace

TEST_F(ControllerTest, MouseMapping)
{
  const Case cases[] = {
    { "left drag orbits", Qt::LeftButton, Qt::NoModifier, 10, 0, Effect::Orbit, true },
    { "left without movement", Qt::LeftButton, Qt::NoModifier, 0, 0, Effect::None, false },
    { "control-left drag down zooms in", Qt::LeftButton, Qt::ControlModifier, 0, 5, Effect::ZoomIn, true },
    { "control-left drag up zooms out", Qt::LeftButton, Qt::ControlModifier, 0, -5, Effect::ZoomOut, true },
    { "control-left without movement", Qt::LeftButton, Qt::ControlModifier, 0, 0, Effect::None, true },
    { "alt-left pans", Qt::LeftButton, Qt::AltModifier, 10, 20, Effect::Pan, true },
    { "middle pans", Qt::MiddleButton, Qt::NoModifier, -10, 4, Effect::Pan, true },
    { "right drag down zooms in", Qt::RightButton, Qt::NoModifier, 3, 8, Effect::ZoomIn, true },
    { "right drag up zooms out", Qt::RightButton, Qt::NoModifier, 0, -8, Effect::ZoomOut, true },
    { "right with dy 0", Qt::RightButton, Qt::NoModifier, 7, 0, Effect::None, true },
    { "no button", Qt::NoButton, Qt::NoModifier, 7, 7, Effect::None, false },
  };
  for (const Case& tc : cases) {
    // Rows share one fixture, so pose and pointer position are reset here. SetUp does not touch
    // the dirty flags, which is why they are cleared separately.
    SetUp();
    settings.dirtyFlags.ClearAll();
    const glm::vec3 from = camera.m_from;
    const glm::vec3 target = camera.m_target;
    const float d0 = distance();

    controller.MouseMove(100 + tc.dx, 100 + tc.dy, tc.buttons, tc.modifiers, 1.0f);

    EXPECT_EQ(settings.dirtyFlags.HasFlag(CameraDirty), tc.dirty) << tc.name;
    // No bit other than CameraDirty may be raised by a mouse move.
    EXPECT_EQ(settings.dirtyFlags.GetBits() & ~CameraDirty, 0u) << tc.name;
    // A move that is not dirty leaves the last position alone: the "no button" row moves to (107,
    // 107) but still expects (100, 100).
    const int expectedX = tc.dirty ? 100 + tc.dx : 100;
    const int expectedY = tc.dirty ? 100 + tc.dy : 100;
    EXPECT_EQ(controller.LastX(), expectedX) << tc.name;
    EXPECT_EQ(controller.LastY(), expectedY) << tc.name;

    switch (tc.effect) {
      case Effect::None:
        EXPECT_EQ(camera.m_from, from) << tc.name;
        EXPECT_EQ(camera.m_target, target) << tc.name;
        break;
      case Effect::Orbit:
        EXPECT_NE(camera.m_from, from) << tc.name;
        EXPECT_EQ(camera.m_target, target) << tc.name;
        EXPECT_NEAR(distance(), d0, 1e-5f) << tc.name;
        break;
      case Effect::Pan:
        EXPECT_NE(camera.m_target, target) << tc.name;
        // Eye and target must shift by the same vector, so the difference of the two shifts is
        // zero.
        EXPECT_NEAR(glm::length((camera.m_from - from) - (camera.m_target - target)), 0.0f, 1e-6f) << tc.name;
        break;
      case Effect::ZoomIn:
        // The step does not depend on the drag length: dy = 5 and dy = 8 both take the distance
        // from 2 to 1.8.
        EXPECT_NEAR(distance(), d0 * 0.9f, 1e-5f) << tc.name;
        break;
      case Effect::ZoomOut:
        EXPECT_NEAR(distance(), d0 * 1.1f, 1e-5f) << tc.name;
        break;
    }
  }
}

TEST_F(ControllerTest, LeftDragOrbitDirectionAndPixelRatio)
{
  // Dragging right by 90 px (ratio 1) turns the eye 90 degrees about -Y, taking
  // (0, 0, 2) to (-2, 0, 0).
  controller.MouseMove(190, 100, Qt::LeftButton, Qt::NoModifier, 1.0f);
  EXPECT_NEAR(camera.m_from.x, -2.0f, 1e-5f);
  EXPECT_NEAR(camera.m_from.z, 0.0f, 1e-5f);

  // On a ratio-2 screen the same 90 px drag turns half as far (45 degrees).
  SetUp();
  controller.MouseMove(190, 100, Qt::LeftButton, Qt::NoModifier, 2.0f);
  // A quarter turn halved is 45 degrees, so x is about -1.414 and z about 1.414.
  EXPECT_NEAR(camera.m_from.x, -2.0f * std::sin(3.14159265f / 4.0f), 1e-5f);
  EXPECT_NEAR(camera.m_from.z, 2.0f * std::cos(3.14159265f / 4.0f), 1e-5f);
}

TEST_F(ControllerTest, PanUsesScaledDeltas)
{
  // Alt-left with dx = 64 at ratio 2: b = -32 px, so the eye moves right * (-32 / 640 * 2).
  controller.MouseMove(164, 100, Qt::LeftButton, Qt::AltModifier, 2.0f);
  EXPECT_NEAR(camera.m_target.x, -32.0f / 640.0f * 2.0f, 1e-6f);
  EXPECT_NEAR(camera.m_target.y, 0.0f, 1e-6f);
}

TEST_F(ControllerTest, SeveralButtonsApplyEachActionWithSameDelta)
{
  // Middle pans with dy = 10, then right zooms in with the same dy.
  controller.MouseMove(100, 110, Qt::MiddleButton | Qt::RightButton, Qt::NoModifier, 1.0f);
  // 10 / 640 * 2 = 0.03125. The pan uses the distance before the zoom; with the zoom first, the
  // factor would be 1.8 and the result 0.028125.
  EXPECT_NEAR(camera.m_target.y, 10.0f / 640.0f * 2.0f, 1e-6f);
  EXPECT_NEAR(distance(), 2.0f * 0.9f, 1e-5f);
  EXPECT_EQ(controller.LastY(), 110);
}

TEST_F(ControllerTest, WheelZoomAndEvents)
{
  controller.ZoomIn();
  EXPECT_NEAR(distance(), 1.8f, 1e-5f);
  EXPECT_TRUE(settings.dirtyFlags.HasFlag(CameraDirty));
  settings.dirtyFlags.ClearAll();
  controller.ZoomOut();
  // The factors are not inverses: 2 goes to 1.8 and then to 1.98, not back to 2.
  EXPECT_NEAR(distance(), 1.8f * 1.1f, 1e-5f);
  EXPECT_TRUE(settings.dirtyFlags.HasFlag(CameraDirty));

  // A real event: right button held, moved down 4 px -> zoom in.
  settings.dirtyFlags.ClearAll();
  const float before = distance();
  // In a Qt move event the button argument is NoButton, and the held buttons come in the following
  // argument.
  QMouseEvent event(QEvent::MouseMove, QPointF(100, 104), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
  controller.OnMouseMove(&event);
  EXPECT_NEAR(distance(), before * 0.9f, 1e-5f);
  EXPECT_TRUE(settings.dirtyFlags.HasFlag(CameraDirty));
  EXPECT_EQ(controller.LastY(), 104);
}

TEST(CameraControllerNull, NullPointersAreTolerated)
{
  CameraController controller(nullptr, nullptr);
  controller.ZoomIn();
  controller.ZoomOut();
  controller.MouseMove(5, 5, Qt::LeftButton | Qt::MiddleButton | Qt::RightButton, Qt::NoModifier, 1.0f);
  controller.OnMouseMove(nullptr);
  // The position is recorded even without a camera or settings, and the null event afterwards
  // leaves it as it was.
  EXPECT_EQ(controller.LastX(), 5);
}
