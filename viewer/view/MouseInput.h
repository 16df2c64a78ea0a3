#pragma once

class CameraController;
class QMouseEvent;

// Hands a Qt mouse move to the camera controller, which knows no Qt event types: the
// event's position, its buttons and its own keyboard modifiers (not the application's,
// which may already have changed), and the device pixel ratio of the widget that got
// it (not the primary screen's, which may be another screen's). GUI thread.
void forwardMouseMove(CameraController& controller, const QMouseEvent& event, float devicePixelRatio);

// Stores the event position as the controller's last position (press and release).
void forwardMousePosition(CameraController& controller, const QMouseEvent& event);
