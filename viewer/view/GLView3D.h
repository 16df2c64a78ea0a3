#pragma once

#include "renderlib/gl/Gl.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/CameraController.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QPoint>

#include <memory>

class QCameraModel;
class QTransferFunction;
class RenderStatus;
class Scene;
struct RenderSettings;

// The desktop viewer's 3-D view. Owns the viewer's Camera, the CameraController that
// turns mouse drags into camera moves, and the current renderer (made by kind through
// makeRenderer). The camera model, the appearance notifier and the render settings are
// the main window's: not owned, they must outlive the view.
//
// Repainting: while there is something to show (a volume, and raised dirty bits or a
// path tracer short of its target iteration count) a zero-interval timer repaints as
// fast as the event loop allows. Once converged, or while the window is hidden or minimised, it
// stops; a slow watch timer restarts it as soon as any writer raises a dirty bit (every
// edit of the panels, the camera model or the mouse ends by raising one) or the
// accumulation is restarted. A writer that raises a bit and then calls
// OnRenderSettingsEdited gets its frame at once instead of at the next look.
//
// While a mouse button drags, a path tracer whose full-size frame is slow renders at a
// fraction of the size (drawn scaled up); it goes back to full size when the mouse
// stops or is released.
//
// Thread: GUI thread only. The renderer is only called with the widget's context
// current; before the context exists (the widget never shown) renderer swaps make no
// GL call and the initialise hook sets the renderer up.
class GLView3D : public QOpenGLWidget
{
  Q_OBJECT

public:
  // Iterations the path tracer accumulates before the view stops repainting, unless
  // BRIGHTFOLD_VIEW_ITERATIONS (a positive whole number) says otherwise.
  static constexpr int kDefaultTargetIterations = 500;

  GLView3D(QCameraModel* cameraModel,
           QTransferFunction* transferFunction,
           RenderSettings* renderSettings,
           QWidget* parent = nullptr);
  ~GLView3D() override;

  QSize minimumSizeHint() const override { return QSize(800, 600); }
  QSize sizeHint() const override { return QSize(800, 600); }

  // Frames the scene's bounding box, raises CameraDirty.
  void resetCamera(const Scene& scene);
  // Perspective <-> orthographic, Update(), CameraDirty.
  void toggleProjection();
  // Gives the renderer the scene, then rebuilds it for the scene's volume (same type).
  void setScene(Scene* scene);
  // The current render (more iterations rendered into an off-screen target of the
  // widget's size times its device pixel ratio), upright. Null image before the GL
  // context exists.
  QImage captureImage();
  // The current renderer's status source; changes with every renderer swap
  // (ChangedRenderer). May be null.
  RenderStatus* statusSource() const;

  Camera& camera() { return m_camera; }
  const Camera& camera() const { return m_camera; }
  CameraController& controller() { return m_controller; }
  IRenderWindow* renderer() const { return m_renderer.get(); }
  int rendererType() const { return m_rendererType; }

  int targetIterations() const { return m_targetIterations; }
  void setTargetIterations(int iterations);
  // True while the repaint timer runs.
  bool isRepainting() const { return m_frameTimer.isActive(); }
  // Frames painted since construction.
  int framesPainted() const { return m_framesPainted; }
  // Divisor of the render size (1 = full size; more while a slow drag is under way).
  int renderScale() const { return m_renderScale; }
  // Milliseconds of the last frames at full size (moving average, 0 before the first).
  double frameMs() const { return m_frameMs; }

signals:
  void ChangedRenderer();
  // After each painted frame: the accumulated iteration count and the frame time.
  void FrameRendered(int iterations, double frameMs);

public slots:
  // Some writer has raised dirty bits in the render settings: repaint without waiting
  // for the watch timer. Without a raised bit (or a volume) no frame follows.
  void OnRenderSettingsEdited();
  void OnUpdateCamera();
  void OnUpdateTransferFunction();
  void OnUpdateRenderer(int type);

protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  bool needsFrame() const;
  bool canShow() const;
  void startRepainting();
  // Sets the film and the renderer's targets for the widget's size divided by scale.
  void applyRenderSize(int scale);
  int dragScale() const;
  void releaseGL();

  Camera m_camera;
  CameraController m_controller;
  QCameraModel* m_cameraModel;
  QTransferFunction* m_transferFunction;
  RenderSettings* m_renderSettings;
  QPoint m_lastPos;
  std::unique_ptr<IRenderWindow> m_renderer;
  int m_rendererType = 1;
  bool m_glReady = false;

  QBasicTimer m_frameTimer;  // interval 0: one repaint per idle event loop
  QBasicTimer m_watchTimer;  // slow: restarts the repaints after an edit
  QBasicTimer m_settleTimer; // the mouse stopped during a drag: back to full size
  int m_targetIterations = kDefaultTargetIterations;
  int m_renderScale = 1;
  bool m_dragging = false;
  bool m_announceFirstFrame = false; // logs the first frame after a new scene
  int m_framesPainted = 0;
  double m_frameMs = 0.0;
  QElapsedTimer m_sinceLastFrame;
};
