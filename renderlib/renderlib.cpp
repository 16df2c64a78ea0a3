/*
 * Brings up and tears down one OpenGL context for the process, made current on an offscreen
 * surface so that GL can be used without a window. The context, surface and optional debug logger
 * are raw pointers in a single shared state record. Initialization fills that record in dependency
 * order, and cleanup deletes the objects and clears the started flag, after which initialization
 * can run again.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/renderlib.h"

#include "renderlib/Logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QSurfaceFormat>

namespace {
struct StartupState
{
  bool started = false;
  QOpenGLContext* context = nullptr;
  QOffscreenSurface* surface = nullptr;
  QOpenGLDebugLogger* debugLogger = nullptr;
};

StartupState& state()
{
  static StartupState s;
  return s;
}

// libepoxy resolves entry points lazily; what can fail is having no current
// context, or one older than the 3.3 core profile the renderers need.
bool loadGLFunctions()
{
  // This check comes first because the version query below needs a current context.
  if (!QOpenGLContext::currentContext()) {
    return false;
  }
  // epoxy encodes the version as 10 * major + minor, so 3.3 gives 33 and 4.1 gives 41, while 3.2
  // gives 32 and fails.
  return epoxy_gl_version() >= 33;
}
} // namespace

bool
renderlib::initialize()
{
  StartupState& s = state();
  if (s.started) {
    return true;
  }
  s.started = true;

  LOG_INFO << "Renderlib startup";

  // Only the variable's presence counts: setting it to 0 also turns debugging on.
  const bool enableDebug = qEnvironmentVariableIsSet("OME_QTWIDGETS_OPENGL_DEBUG");

  QSurfaceFormat format;
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  if (enableDebug) {
    format.setOption(QSurfaceFormat::DebugContext);
  }
  QSurfaceFormat::setDefaultFormat(format);

  s.context = new QOpenGLContext();
  s.context->setFormat(format);
  if (s.context->create()) {
    LOG_INFO << "Created opengl context";
  } else {
    LOG_ERROR << "Failed to create OpenGL Context";
  }

  s.surface = new QOffscreenSurface();
  // After create() the context reports the format it actually got, which can differ from the one
  // requested; the surface has to match that.
  s.surface->setFormat(s.context->format());
  s.surface->create();
  LOG_INFO << "Created offscreen surface";
  if (!s.surface->isValid()) {
    LOG_ERROR << "QOffscreenSurface is not valid";
  }

  if (s.context->makeCurrent(s.surface)) {
    LOG_INFO << "Made context current on offscreen surface";
  } else {
    LOG_ERROR << "Failed to makeCurrent on offscreen surface";
  }

  if (enableDebug) {
    s.debugLogger = new QOpenGLDebugLogger();
    QObject::connect(
      s.debugLogger,
      &QOpenGLDebugLogger::messageLogged,
      [](const QOpenGLDebugMessage& message) { LOG_DEBUG << message.message().toStdString(); });
    if (s.debugLogger->initialize()) {
      // Synchronous logging delivers each message before the GL call that caused it returns.
      s.debugLogger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
      s.debugLogger->enableMessages();
    }
  }

  if (loadGLFunctions()) {
    LOG_INFO << "GL_VENDOR: " << reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    LOG_INFO << "GL_RENDERER: " << reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return true;
  }
  LOG_ERROR << "Failed to init GL";
  return false;
}

void
renderlib::cleanup()
{
  StartupState& s = state();
  if (!s.started) {
    return;
  }
  LOG_INFO << "Renderlib shutdown";

  // GPU image cache release goes here (with the start-up context made current).

  delete s.surface;
  s.surface = nullptr;
  delete s.context;
  s.context = nullptr;
  delete s.debugLogger;
  s.debugLogger = nullptr;

  s.started = false;
}

std::shared_ptr<ImageGpu>
renderlib::imageAllocGPU(std::shared_ptr<ImageXYZC>, bool)
{
  // Arrives with the GPU volume textures.
  return nullptr;
}

bool
renderlib::isStarted()
{
  return state().started;
}

bool
renderlib::hasDebugLogger()
{
  // True once the logger object exists, even if its own initialize() failed.
  return state().debugLogger != nullptr;
}
