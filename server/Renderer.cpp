#include "renderlib/gl/Gl.h"

#include "server/Renderer.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/core/Logging.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "server/RenderRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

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
QSurfaceFormat
renderFormat()
{
  // The process default (3.3 core, depth and stencil) plus multisampling.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSamples(16);
  return format;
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
  // Surfaces belong to the GUI thread; everything else waits for run().
  m_surface = new QOffscreenSurface();
  m_surface->setFormat(renderFormat());
  m_surface->create();
  m_lastDroppedLinesNote.start();
  LOG_DEBUG << "Renderer " << m_id.toStdString() << " -- Done.";
}

Renderer::~Renderer()
{
  // The owner stops the thread and lets it finish before deleting it; this only
  // covers a renderer deleted without ever running, or one still winding down.
  stop();
  wait();
  delete m_surface;
  m_surface = nullptr;
}

void
Renderer::setUpGL()
{
  // Render thread: the context is this thread's from the start.
  m_glContext = std::make_unique<QOpenGLContext>();
  m_glContext->setFormat(renderFormat());
  const bool created = m_glContext->create();
  if (!created) {
    LOG_ERROR << m_id.toStdString() << " could not create its OpenGL context";
  }

  const bool current = created && m_surface->isValid() && m_glContext->makeCurrent(m_surface);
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
      m_glContext->makeCurrent(m_surface);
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
  m_glContext->makeCurrent(m_surface);
  if (m_pathTracer) {
    m_pathTracer->resize(w, h, 1.0f);
  }
  QOpenGLFramebufferObjectFormat format;
  format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
  format.setMipmap(false);
  format.setSamples(0);
  format.setTextureTarget(GL_TEXTURE_2D);
  format.setInternalTextureFormat(GL_RGBA8);
  m_fbo.reset();
  m_fbo = std::make_unique<QOpenGLFramebufferObject>(w, h, format);
  if (!m_fbo->isValid()) {
    LOG_ERROR << "Renderer " << m_id.toStdString() << " could not create a " << w << " x " << h
              << " render target";
  }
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
    m_glContext->makeCurrent(m_surface);
    m_pathTracer->initialize(kInitialTargetSize, kInitialTargetSize, 1.0f);
    m_pathTracer->setScene(m_scene.get());
  }
}

void
Renderer::releaseRenderState()
{
  if (m_glUsable) {
    GlGuard lock(*m_glLock);
    m_glContext->makeCurrent(m_surface);
    if (m_pathTracer) {
      m_pathTracer->cleanUpResources();
    }
    m_fbo.reset();
  }
  m_pathTracer.reset();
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
  m_glContext.reset();
  m_fbo.reset();
  // Surfaces belong to the thread that created them.
  m_surface->deleteLater();
  m_surface = nullptr;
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
    m_glContext->makeCurrent(m_surface);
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
  if (!m_glUsable || !m_fbo || !m_fbo->isValid()) {
    // Still one frame per request, so a client never waits for an answer that
    // cannot come.
    QImage black(std::max<int>(m_width, 1), std::max<int>(m_height, 1), QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
  QElapsedTimer timer;
  timer.start();
  m_camera->Update();
  const int passesBefore = m_pathTracer->passCounter();

  // One iteration per turn of the GL lock; the other clients' turns come in between.
  const int exposure = m_camera->m_exposureIterations;
  const int iterations = std::clamp(exposure, 0, kMaxIterationsPerFrame);
  m_camera->m_exposureIterations = iterations > 0 ? 1 : 0;
  for (int done = 0;;) {
    {
      GlGuard lock(*m_glLock);
      m_glContext->makeCurrent(m_surface);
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
  m_glContext->makeCurrent(m_surface);
  m_fbo->bind();
  glViewport(0, 0, m_fbo->width(), m_fbo->height());
  m_pathTracer->drawImage();
  m_fbo->release();
  glFinish();
  request->renderMs = elapsedMs(timer);

  timer.restart();
  QImage image = m_fbo->toImage();
  m_glContext->doneCurrent();
  lock.unlock();
  // Off the GL lock and off the main thread: the JPEG writer copies RGB888 rows
  // straight through, where other formats cost it a conversion per row.
  image = jpegReady(image);
  request->readbackMs = elapsedMs(timer);
  return image;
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
