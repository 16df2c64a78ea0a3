#pragma once

#include "renderlib/command/RendererControl.h"
#include "renderlib/core/Logging.h"
#include "renderlib/render/IRenderWindow.h"
#include "server/FairLock.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct Camera;
class Framebuffer;
class GLContext;
class RenderGLPT;
class RenderRequest;
struct RenderSettings;
class Scene;

// The render thread of one server client. It owns a private GL context (16 samples)
// on an off-screen surface, a render target and a complete render state (settings,
// scene, camera, path tracer). It executes the queued requests in order, renders one
// frame per request and hands frame and request back through requestProcessed.
//
// Threads: constructed, fed (addRequest) and stopped (stop) on the main thread; the GL
// context is created and set up, and all GL work and command execution happen, on the
// render thread, GL work only while the server-wide GL lock is held. Construction does
// no GL work, so accepting a client never waits for another client's frame.
//
// A frame of N path-trace iterations takes the GL lock once per iteration (the lock
// hands itself out in arrival order), so the frames of several clients interleave. In
// stream mode a frame still being refined when a newer request of the same client
// arrives is cut short after its current iteration: its request is merged into the
// next frame like any other superseded stream request (executed, never answered).
class Renderer
  : public QThread
  , public RendererControl
{
  Q_OBJECT

public:
  // Creates the off-screen surface (which must happen on the GUI thread); the context
  // and the rest of the GL set-up follow on the render thread. glLock must outlive the
  // renderer.
  Renderer(QString id, QObject* parent, FairLock& glLock);
  ~Renderer() override;

  const QString& id() const { return m_id; }

  // Main thread. Takes ownership. Wakes the render thread when it is idle.
  void addRequest(RenderRequest* request);
  // Number of queued requests (any thread).
  size_t queueLength() const;
  // Whether the thread has work: a request queued or being executed or rendered (any thread).
  bool isBusy() const;

  // Asks the thread to end after its current turn and wakes it if it is idle.
  // A plain requestInterruption() also works; the idle wait then notices it within
  // kIdlePollMs.
  void stop();

  // RendererControl, called on the render thread by commands.
  void setStreamMode(bool on) override;
  void resizeGL(int w, int h) override;
  int maxRenderTargetSize() const override { return m_maxRenderTargetSize; }
  void setRendererKind(RendererKind kind) override { m_rendererKind = kind; }

  // The render target's size (render thread, or after the thread has ended; 0 until the
  // thread has set up its GL).
  int width() const { return m_width; }
  int height() const { return m_height; }

  // The frame as RGB888, the layout the JPEG writer takes without conversion.
  // Premultiplied input is read as composited over black.
  static QImage jpegReady(const QImage& image);
  // The bound framebuffer's w x h RGBA8 pixels, top row first, as
  // Format_RGBA8888_Premultiplied (what the frame drawn over black holds).
  static QImage readFramebuffer(int w, int h);

  static constexpr int kIdlePollMs = 100;
  // Log records the commands of one client may write: per batch, and per second.
  static constexpr uint32_t kCommandLogLinesPerBatch = 64;
  static constexpr uint32_t kCommandLogLinesPerSecond = 256;
  // Stream mode keeps refining until this many iterations have accumulated.
  static constexpr int32_t kStreamIterationLimit = 500;

signals:
  // The frame of a finished request; the receiver takes ownership of the request.
  // Connected as a blocking queued call: the thread waits until the frame is sent.
  void requestProcessed(RenderRequest* request, QImage image);
  // A reply text of a command of request (which the thread still owns).
  void sendString(RenderRequest* request, QString s);

protected:
  void run() override;

private:
  void setUpGL();
  void createRenderState();
  // Makes the renderer of m_rendererKind the one that draws, if it is not already, and
  // releases the other (GL lock held, context current).
  void applyRendererKind();
  void releaseRenderState();
  bool processRequest();
  void waitForRequest();
  std::unique_ptr<RenderRequest> takeRequest();
  bool queueEmpty() const;
  void processCommandBuffer(RenderRequest* request);
  // cutShort (may be null) is set when the frame stopped before its iterations were done.
  QImage render(RenderRequest* request, bool* cutShort);
  // One single-pass frame into the render target, read back; timer started at the
  // frame's start.
  QImage renderRayMarch(RenderRequest* request, QElapsedTimer& timer);
  // Ends a frame drawn into the render target: waits for GL, records the render time,
  // reads the pixels back and releases the context and `lock` (held on entry, released
  // on return) before the JPEG conversion.
  QImage finishFrame(RenderRequest* request, QElapsedTimer& timer, std::unique_lock<FairLock>& lock);
  void logDroppedCommandLines(const RenderRequest& request);
  void answer(std::unique_ptr<RenderRequest> request, const QImage& image);
  void queueRedrawIfRefining(const RenderRequest& answered);

  QString m_id;

  mutable QMutex m_requestMutex;
  QWaitCondition m_requestAdded;
  std::deque<std::unique_ptr<RenderRequest>> m_requests;

  // Merged stream-mode requests whose reply texts may still be queued for the main
  // thread; deleted after the next blocking requestProcessed, by which time the main
  // thread has handled every event queued before it.
  std::vector<std::unique_ptr<RenderRequest>> m_retired;

  std::atomic<bool> m_working{ false };
  LogBudget m_logBudget{ kCommandLogLinesPerBatch, kCommandLogLinesPerSecond };
  uint64_t m_unloggedCommandLines = 0;
  QElapsedTimer m_lastDroppedLinesNote;

  FairLock* m_glLock;
  std::unique_ptr<GLContext> m_glContext;
  std::unique_ptr<Framebuffer> m_fbo;
  bool m_glUsable = false;
  int m_maxRenderTargetSize = 0;

  int32_t m_streamMode = 0;
  // Whether the last frame added path-trace iterations (false without a volume).
  bool m_lastFrameRefined = false;
  int32_t m_width = 0;
  int32_t m_height = 0;

  std::unique_ptr<RenderSettings> m_renderSettings;
  // Exactly one of the two exists once GL is set up: the path tracer (the default) or,
  // after RAYMARCH_MODE 0 or 1, the single-pass renderer. A switch makes the new one
  // afresh on the current scene, so it sees every change made while the other drew.
  RendererKind m_rendererKind = RendererKind::PathTrace;
  std::unique_ptr<RenderGLPT> m_pathTracer;
  std::unique_ptr<IRenderWindow> m_rayMarcher;
  std::unique_ptr<Scene> m_scene;
  std::unique_ptr<Camera> m_camera;
};
