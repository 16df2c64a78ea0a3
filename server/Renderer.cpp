#include "renderlib/gl/Gl.h"

#include "server/Renderer.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/core/Logging.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/render/raymarch/RenderGL.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLContext.h"
#include "server/RenderRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMutexLocker>

#include <algorithm>

namespace {
constexpr int kInitialTargetSize = 1024;
// Each render target side costs the path tracer's float accumulation buffers too, so
// a client may not ask for more than this even when the driver allows it (llvmpipe
// allows 16384, which would be gigabytes per client).
constexpr int kRenderTargetSizeCap = 4096;
// The path tracer's own bound on the iterations of one frame.
constexpr int kMaxIterationsPerFrame = 1024;

using GlGuard = std::unique_lock<FairLock>;

double
elapsedMs(const QElapsedTimer& timer)
{
  return static_cast<double>(timer.nsecsElapsed()) / 1.0e6;
}
} // namespace

namespace {
// Sharing with the start-up context makes the preloaded volume textures readable.
// No multisampling: every frame is drawn into single-sample framebuffer objects, and
// a multisampled default framebuffer (a GLX pbuffer with depth) costs Mesa about a
// megabyte per context that it never gives back.
GLContext::Options
renderContextOptions()
{
  GLContext::Options options;
  options.shareWith = RenderLib::startupContext();
  return options;
}
} // namespace

Renderer::Renderer(QString id, QObject* parent, FairLock& glLock)
  : QThread(parent)
  , m_id(std::move(id))
  , m_glLock(&glLock)
{
  // Also the operating-system name of the thread, which makes it visible in tools.
  setObjectName(m_id);
  LOG_DEBUG << "Renderer " << m_id.toStdString() << " -- Initializing rendering thread...";
  // Made here because a Qt context's surface belongs to the GUI thread; it is made
  // current first in run(), and every GL call waits for that.
  m_glContext = GLContext::create(RenderLib::platform(), renderContextOptions());
  if (!m_glContext) {
    LOG_ERROR << m_id.toStdString() << " could not create its OpenGL context";
  }
  m_lastDroppedLinesNote.start();
  LOG_DEBUG << "Renderer " << m_id.toStdString() << " -- Done.";
}

Renderer::~Renderer()
{
  // The owner stops the thread and lets it finish before deleting it; this only
  // covers a renderer deleted without ever running, or one still winding down.
  stop();
  wait();
  // Never started: no GL object exists, and the context goes on this thread.
  m_glContext.reset();
}

void
Renderer::setUpGL()
{
  // Render thread: from here on the context is current on this thread only.
  const bool current = m_glContext && m_glContext->makeCurrent();
  // libepoxy resolves entry points lazily; what can fail is the context itself.
  m_glUsable = current && epoxy_gl_version() >= 33;
  if (!m_glUsable) {
    LOG_INFO << m_id.toStdString() << "COULD NOT LOAD GL ON THREAD";
  }

  if (m_glUsable) {
    GLint maxRenderbuffer = 0;
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    m_maxRenderTargetSize =
      std::min({ static_cast<int>(maxRenderbuffer), static_cast<int>(maxTexture), kRenderTargetSizeCap });
    // Volumes larger than this cannot become a texture: the reader refuses them from
    // their header, before reading anything.
    GLint max3d = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
    if (max3d > 0) {
      TiffVolumeReader::setMaxVolumeExtent(static_cast<uint32_t>(max3d));
    }

    resizeGL(kInitialTargetSize, kInitialTargetSize);

    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    LOG_INFO << m_id.toStdString() << "max samples" << maxSamples;

    glEnable(GL_MULTISAMPLE);
    {
      GlGuard lock(*m_glLock);
      m_glContext->makeCurrent();
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_BLEND);
      glEnable(GL_LINE_SMOOTH);
      CheckGLError("Renderer GL state set-up");
    }
  }
}

void
Renderer::resizeGL(int w, int h)
{
  if (w == m_width && h == m_height) {
    return;
  }
  if (!m_glUsable) {
    return;
  }
  if (w <= 0 || h <= 0 || w > m_maxRenderTargetSize || h > m_maxRenderTargetSize) {
    // Commands check this already; the guard keeps any other caller from reaching GL.
    LOG_WARNING << "Renderer " << m_id.toStdString() << " refused render target size " << w << " x " << h;
    return;
  }
  GlGuard lock(*m_glLock);
  m_glContext->makeCurrent();
  if (m_pathTracer) {
    m_pathTracer->resize(w, h, 1.0f);
  }
  if (m_rayMarcher) {
    m_rayMarcher->resize(w, h, 1.0f);
  }
  // The frame is the renderer's output drawn over black: colour only, no depth.
  m_fbo.reset();
  m_fbo = std::make_unique<Framebuffer>(w, h, GL_RGBA8);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LOG_ERROR << "Renderer " << m_id.toStdString() << " could not create a " << w << " x " << h
              << " render target";
    m_fbo.reset();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, w, h);
  m_width = w;
  m_height = h;
}

void
Renderer::setStreamMode(bool on)
{
  m_streamMode = on ? 1 : 0;
}

void
Renderer::addRequest(RenderRequest* request)
{
  {
    QMutexLocker lock(&m_requestMutex);
    m_requests.emplace_back(request);
  }
  m_requestAdded.wakeAll();
}

size_t
Renderer::queueLength() const
{
  QMutexLocker lock(&m_requestMutex);
  return m_requests.size();
}

void
Renderer::stop()
{
  requestInterruption();
  // Under the queue mutex, so an idle thread between its checks and its wait cannot
  // miss the wake-up.
  QMutexLocker lock(&m_requestMutex);
  m_requestAdded.wakeAll();
}

std::unique_ptr<RenderRequest>
Renderer::takeRequest()
{
  QMutexLocker lock(&m_requestMutex);
  if (m_requests.empty()) {
    return nullptr;
  }
  std::unique_ptr<RenderRequest> request = std::move(m_requests.front());
  m_requests.pop_front();
  return request;
}

bool
Renderer::isBusy() const
{
  return m_working.load() || queueLength() > 0;
}

bool
Renderer::queueEmpty() const
{
  QMutexLocker lock(&m_requestMutex);
  return m_requests.empty();
}

void
Renderer::waitForRequest()
{
  QMutexLocker lock(&m_requestMutex);
  if (m_requests.empty() && !isInterruptionRequested()) {
    m_requestAdded.wait(&m_requestMutex, kIdlePollMs);
  }
}

void
Renderer::createRenderState()
{
  m_renderSettings = std::make_unique<RenderSettings>();
  m_camera = std::make_unique<Camera>();
  m_camera->m_exposureIterations = 1;
  m_scene = std::make_unique<Scene>();
  m_scene->initLights();
  if (m_glUsable) {
    m_pathTracer = std::make_unique<RenderGLPT>(m_renderSettings.get());
    GlGuard lock(*m_glLock);
    m_glContext->makeCurrent();
    m_pathTracer->initialize(kInitialTargetSize, kInitialTargetSize, 1.0f);
    m_pathTracer->setScene(m_scene.get());
  }
}

void
Renderer::releaseRenderState()
{
  if (m_glUsable) {
    GlGuard lock(*m_glLock);
    m_glContext->makeCurrent();
    if (m_pathTracer) {
      m_pathTracer->cleanUpResources();
    }
    if (m_rayMarcher) {
      m_rayMarcher->cleanUpResources();
    }
    m_fbo.reset();
  }
  m_pathTracer.reset();
  m_rayMarcher.reset();
  m_renderSettings.reset();
  m_camera.reset();
  m_scene.reset();
}

void
Renderer::run()
{
  setUpGL();
  createRenderState();

  while (!isInterruptionRequested()) {
    // Blocks on the queue's wait condition while there is nothing to do, instead of
    // spinning; addRequest and stop wake it.
    if (!processRequest()) {
      waitForRequest();
    }
    QCoreApplication::processEvents();
  }

  releaseRenderState();
  // Requests still queued are dropped unanswered, as their client has gone.
  {
    QMutexLocker lock(&m_requestMutex);
    m_requests.clear();
  }
  m_retired.clear();

  if (m_glUsable) {
    m_glContext->doneCurrent();
  }
  // Its GL objects went with the render state; a Qt surface goes back to its thread.
  m_glContext.reset();
}

bool
Renderer::processRequest()
{
  if (queueEmpty()) {
    return false;
  }
  m_working = true;

  if (m_streamMode) {
    std::unique_ptr<RenderRequest> kept;
    while (!kept) {
      std::unique_ptr<RenderRequest> request = takeRequest();
      processCommandBuffer(request.get());
      if (queueEmpty() || !m_streamMode) {
        kept = std::move(request);
      } else {
        // Merged into the next frame: executed, never answered.
        m_retired.push_back(std::move(request));
      }
    }
    LOG_DEBUG << "RENDER for " << logSafe(kept->peer().toStdString());
    bool cutShort = false;
    const QImage image = render(kept.get(), &cutShort);
    if (cutShort && m_streamMode && !isInterruptionRequested()) {
      // A newer request came while this frame was refining: the next frame carries
      // both, and only it is answered.
      m_retired.push_back(std::move(kept));
      m_working = false;
      return true;
    }
    queueRedrawIfRefining(*kept);
    answer(std::move(kept), image);
  } else {
    std::unique_ptr<RenderRequest> request = takeRequest();
    processCommandBuffer(request.get());
    const QImage image = render(request.get(), nullptr);
    // A request that just switched stream mode on starts the refinement itself;
    // otherwise the client would see nothing more until it sent another request.
    // Requests already queued behind it are merged by the stream branch instead.
    if (m_streamMode && queueEmpty()) {
      queueRedrawIfRefining(*request);
    }
    answer(std::move(request), image);
  }
  m_working = false;
  return true;
}

void
Renderer::queueRedrawIfRefining(const RenderRequest& answered)
{
  if (!m_streamMode || !m_renderSettings || m_renderSettings->iterationCount >= kStreamIterationLimit) {
    return;
  }
  // With nothing to path trace (no volume yet) the count never grows; redrawing would
  // send the same frame for ever.
  if (!m_lastFrameRefined) {
    return;
  }
  std::vector<std::unique_ptr<Command>> redraw;
  redraw.push_back(std::make_unique<RequestRedrawCommand>());
  addRequest(new RenderRequest(answered.clientPointer(), std::move(redraw), answered.peer()));
}

void
Renderer::answer(std::unique_ptr<RenderRequest> request, const QImage& image)
{
  request->streamFrame = m_streamMode != 0;
  if (isSignalConnected(QMetaMethod::fromSignal(&Renderer::requestProcessed))) {
    emit requestProcessed(request.release(), image);
  }
  m_retired.clear();
}

void
Renderer::processCommandBuffer(RenderRequest* request)
{
  if (m_glUsable) {
    m_glContext->makeCurrent();
  }
  const auto& commands = request->getParameters();
  if (commands.empty()) {
    return;
  }
  if (!m_glUsable) {
    // Without GL the commands would only prepare uploads nobody can do.
    return;
  }
  ExecutionContext context;
  context.renderer = this;
  context.renderSettings = m_renderSettings.get();
  context.scene = m_scene.get();
  context.camera = m_camera.get();
  m_logBudget.beginBatch();
  int index = 0;
  for (const std::unique_ptr<Command>& command : commands) {
    context.refusals.beginCommand(index++);
    {
      // What a command logs (its debug line, a refusal, the reader's lines) counts
      // against this client's budget.
      logbudget::Scope scope(&m_logBudget);
      command->execute(&context);
    }
    if (!context.message.isEmpty()) {
      emit sendString(request, context.message);
      context.message.clear();
    }
  }
  // One error reply per batch, after the commands' own replies and before the frame
  // (both travel through the main thread's event queue in emission order).
  if (!context.refusals.empty()) {
    emit sendString(request, context.refusals.toJson());
  }
  logDroppedCommandLines(*request);
}

void
Renderer::logDroppedCommandLines(const RenderRequest& request)
{
  m_unloggedCommandLines += m_logBudget.takeDropped();
  // The note itself is written at most once a second, however many batches drop lines.
  if (m_unloggedCommandLines == 0 || m_lastDroppedLinesNote.elapsed() < 1000) {
    return;
  }
  LOG_DEBUG << "Renderer " << m_id.toStdString() << ": " << m_unloggedCommandLines
            << " log lines of commands from " << logSafe(request.peer().toStdString())
            << " not written (at most " << kCommandLogLinesPerBatch << " per batch and "
            << kCommandLogLinesPerSecond << " per second)";
  m_unloggedCommandLines = 0;
  m_lastDroppedLinesNote.restart();
}

QImage
Renderer::render(RenderRequest* request, bool* cutShort)
{
  m_lastFrameRefined = false;
  if (!m_glUsable || !m_fbo) {
    // Still one frame per request, so a client never waits for an answer that
    // cannot come.
    QImage black(std::max<int>(m_width, 1), std::max<int>(m_height, 1), QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
  QElapsedTimer timer;
  timer.start();
  m_camera->Update();
  applyRendererKind();
  if (m_rayMarcher) {
    return renderRayMarch(request, timer);
  }
  const int passesBefore = m_pathTracer->passCounter();

  // One iteration per turn of the GL lock; the other clients' turns come in between.
  const int exposure = m_camera->m_exposureIterations;
  const int iterations = std::clamp(exposure, 0, kMaxIterationsPerFrame);
  m_camera->m_exposureIterations = iterations > 0 ? 1 : 0;
  for (int done = 0;;) {
    {
      GlGuard lock(*m_glLock);
      m_glContext->makeCurrent();
      // Bound first: a surfaceless context has no default framebuffer to return to.
      glBindFramebuffer(GL_FRAMEBUFFER, m_fbo->id());
      m_pathTracer->doRender(*m_camera);
      // The work is done while this thread holds its turn, not queued into the next one.
      glFinish();
    }
    ++done;
    if (done >= iterations) {
      break;
    }
    if (isInterruptionRequested() || (m_streamMode && !queueEmpty())) {
      if (cutShort) {
        *cutShort = true;
      }
      break;
    }
  }
  m_camera->m_exposureIterations = exposure;
  m_lastFrameRefined = m_pathTracer->passCounter() != passesBefore;

  GlGuard lock(*m_glLock);
  m_glContext->makeCurrent();
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo->id());
  glViewport(0, 0, m_fbo->width(), m_fbo->height());
  m_pathTracer->drawImage();
  return finishFrame(request, timer, lock);
}

void
Renderer::applyRendererKind()
{
  const bool rayMarch = m_rendererKind == RendererKind::RayMarch;
  if (rayMarch == (m_rayMarcher != nullptr) && rayMarch != (m_pathTracer != nullptr)) {
    return;
  }
  GlGuard lock(*m_glLock);
  m_glContext->makeCurrent();
  const int w = m_width > 0 ? m_width : kInitialTargetSize;
  const int h = m_height > 0 ? m_height : kInitialTargetSize;
  if (rayMarch) {
    m_rayMarcher = makeRenderer(RendererKind::RayMarch, m_renderSettings.get());
    if (!m_rayMarcher) {
      // Logged by the factory; the path tracer goes on drawing.
      m_rendererKind = RendererKind::PathTrace;
      return;
    }
    m_rayMarcher->setScene(m_scene.get());
    m_rayMarcher->initialize(w, h, 1.0f);
    if (m_pathTracer) {
      m_pathTracer->cleanUpResources();
      m_pathTracer.reset();
    }
    LOG_INFO << "Renderer " << m_id.toStdString() << " draws with the single-pass renderer";
  } else {
    m_pathTracer = std::make_unique<RenderGLPT>(m_renderSettings.get());
    m_pathTracer->setScene(m_scene.get());
    m_pathTracer->initialize(w, h, 1.0f);
    if (m_rayMarcher) {
      m_rayMarcher->cleanUpResources();
      m_rayMarcher.reset();
    }
    LOG_INFO << "Renderer " << m_id.toStdString() << " draws with the path tracer";
  }
  CheckGLError("Renderer renderer switch");
}

QImage
Renderer::renderRayMarch(RenderRequest* request, QElapsedTimer& timer)
{
  // Each frame is complete: it adds no iterations, so stream mode sends it once and
  // queues no refinement (m_lastFrameRefined stays false).
  GlGuard lock(*m_glLock);
  m_glContext->makeCurrent();
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo->id());
  glViewport(0, 0, m_fbo->width(), m_fbo->height());
  // Without a volume the renderer draws nothing: the frame is then black, not the last one.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  m_rayMarcher->render(*m_camera);
  return finishFrame(request, timer, lock);
}

QImage
Renderer::finishFrame(RenderRequest* request, QElapsedTimer& timer, std::unique_lock<FairLock>& lock)
{
  glFinish();
  request->renderMs = elapsedMs(timer);

  timer.restart();
  QImage image = readFramebuffer(m_fbo->width(), m_fbo->height());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  m_glContext->doneCurrent();
  lock.unlock();
  // Off the GL lock and off the main thread: the JPEG writer copies RGB888 rows
  // straight through, where other formats cost it a conversion per row.
  image = jpegReady(image);
  request->readbackMs = elapsedMs(timer);
  return image;
}

QImage
Renderer::readFramebuffer(int w, int h)
{
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) {
    LOG_ERROR << "Renderer: cannot allocate a " << w << " x " << h << " frame";
    return QImage();
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  CheckGLError("read back render target");
  // GL's row 0 is the bottom of the frame.
  return image.mirrored(false, true);
}

QImage
Renderer::jpegReady(const QImage& image)
{
  // The frame was drawn over opaque black, so premultiplied colours are the colours
  // to show; reading them as opaque avoids un-premultiplying.
  switch (image.format()) {
    case QImage::Format_RGB888:
      return image;
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
      return QImage(image.constBits(),
                    image.width(),
                    image.height(),
                    image.bytesPerLine(),
                    QImage::Format_RGBX8888)
        .convertToFormat(QImage::Format_RGB888);
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
      return QImage(
               image.constBits(), image.width(), image.height(), image.bytesPerLine(), QImage::Format_RGB32)
        .convertToFormat(QImage::Format_RGB888);
    default:
      return image.convertToFormat(QImage::Format_RGB888);
  }
}
