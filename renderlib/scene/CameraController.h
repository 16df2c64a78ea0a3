#pragma once

#include <Qt>

struct Camera;
class QMouseEvent;
struct RenderSettings;

// Turns mouse drags in the 3-D view into camera moves and raises CameraDirty in the
// shared render settings. Lives in the view and runs on the GUI thread.
class CameraController
{
public:
  static constexpr float OrbitSensitivity = 1.0f;
  static constexpr float PanSensitivity = 1.0f;
  static constexpr float ZoomWheelStep = 1000.0f;

  // Either pointer may be null; the controller then does nothing with it.
  CameraController(RenderSettings* renderSettings, Camera* camera);
  virtual ~CameraController();

  // Zoom(-ZoomWheelStep), then CameraDirty.
  virtual void ZoomIn();
  // Zoom(+ZoomWheelStep), then CameraDirty.
  virtual void ZoomOut();
  // Reads the event's position and buttons, the application's keyboard modifiers and
  // the primary screen's device pixel ratio, then applies MouseMove.
  virtual void OnMouseMove(QMouseEvent* event);

  // The mapping itself. Left: Control zooms, Alt pans, otherwise orbit (only when
  // the position moved); then middle pans and right zooms, each with the same dx, dy.
  void MouseMove(int x,
                 int y,
                 Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers modifiers,
                 float devicePixelRatio);

  // The view sets this on every press and release.
  void SetLastPosition(int x, int y);
  int LastX() const { return m_oldPos[0]; }
  int LastY() const { return m_oldPos[1]; }

  Camera* GetCamera() const { return m_camera; }
  void SetCamera(Camera* camera) { m_camera = camera; }

private:
  void raiseCameraDirty();

  int m_oldPos[2] = { 0, 0 };
  int m_newPos[2] = { 0, 0 };
  RenderSettings* m_renderSettings = nullptr;
  Camera* m_camera = nullptr;
};
