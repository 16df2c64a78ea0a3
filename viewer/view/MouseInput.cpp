/*
 * Passes mouse positions to the controller in widget-local, device-independent pixels, the same
 * unit for moves and stored positions; the pixel ratio goes along unapplied.
 */
#include "viewer/view/MouseInput.h"

#include "renderlib/scene/CameraController.h"

#include <QMouseEvent>

void
forwardMouseMove(CameraController& controller, const QMouseEvent& event, float devicePixelRatio)
{
  controller.MouseMove(event.x(), event.y(), event.buttons(), event.modifiers(), devicePixelRatio);
}

void
forwardMousePosition(CameraController& controller, const QMouseEvent& event)
{
  controller.SetLastPosition(event.x(), event.y());
}
