/*
 * Turns pointer drags into Orbit, Pan and Zoom calls on the camera, then raises CameraDirty so the
 * renderer takes up the change. OnMouseMove gathers the Qt state for MouseMove, which measures the
 * drag from m_oldPos. That origin advances only when a button's action is applied, so
 * SetLastPosition has to place it before a drag starts, or the first step would span the distance
 * from an old position.
 */
#include "renderlib/scene/CameraController.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

CameraController::CameraController(RenderSettings* renderSettings, Camera* camera)
  : m_renderSettings(renderSettings)
  , m_camera(camera)
{
}

CameraController::~CameraController() = default;

void
CameraController::raiseCameraDirty()
{
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(CameraDirty);
  }
}

void
CameraController::ZoomIn()
{
  if (m_camera) {
    m_camera->Zoom(-ZoomWheelStep);
  }
  raiseCameraDirty();
}

void
CameraController::ZoomOut()
{
  if (m_camera) {
    m_camera->Zoom(ZoomWheelStep);
  }
  raiseCameraDirty();
}

void
CameraController::SetLastPosition(int x, int y)
{
  m_oldPos[0] = x;
  m_oldPos[1] = y;
}

void
CameraController::OnMouseMove(QMouseEvent* event)
{
  if (!event) {
    return;
  }
  float ratio = 1.0f;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    ratio = static_cast<float>(screen->devicePixelRatio());
  }
  MouseMove(event->x(), event->y(), event->buttons(), QGuiApplication::keyboardModifiers(), ratio);
}

void
CameraController::MouseMove(int x,
                            int y,
                            Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers modifiers,
                            float devicePixelRatio)
{
  // A zero, negative or non-finite ratio would spoil the divisions below, so it counts as 1.
  const float r = (std::isfinite(devicePixelRatio) && devicePixelRatio > 0.0f) ? devicePixelRatio : 1.0f;
  m_newPos[0] = x;
  m_newPos[1] = y;
  const float dx = static_cast<float>(x - m_oldPos[0]);
  const float dy = static_cast<float>(y - m_oldPos[1]);

  // Consumes the delta: going from x = 10 to 14 and then 15 yields dx 4 and then 1, not 5.
  auto moved = [&]() {
    m_oldPos[0] = x;
    m_oldPos[1] = y;
    raiseCameraDirty();
  };
  auto pan = [&]() {
    if (m_camera) {
      // The vertical part goes first: dx = 6, dy = 4 at ratio 2 gives Pan(2, -3).
      m_camera->Pan(dy * PanSensitivity / r, -dx * PanSensitivity / r);
    }
  };
  auto zoom = [&]() {
    if (m_camera) {
      m_camera->Zoom(-dy / r);
    }
  };

  if (buttons & Qt::LeftButton) {
    if (modifiers & Qt::ControlModifier) {
      zoom();
      moved();
    } else if (modifiers & Qt::AltModifier) {
      pan();
      moved();
    } else if (dx != 0.0f || dy != 0.0f) {
      if (m_camera) {
        m_camera->Orbit(-dy * OrbitSensitivity / r, -dx * OrbitSensitivity / r);
      }
      moved();
    }
  }
  // dx and dy were fixed before moved() ran, so with left and middle held both actions get the
  // full delta.
  if (buttons & Qt::MiddleButton) {
    pan();
    moved();
  }
  if (buttons & Qt::RightButton) {
    zoom();
    moved();
  }
}
