#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderLib.h"

#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QSurfaceFormat>

#include <map>

namespace {
struct StartupState
{
  bool started = false;
  QOpenGLContext* context = nullptr;
  QOffscreenSurface* surface = nullptr;
  QOpenGLDebugLogger* debugLogger = nullptr;
};

// GPU copies of preloaded volumes, keyed by the image's identity. The key holds the
// image alive as long as its textures are cached, so an address is never reused
// for another image while its entry exists.
using GpuImageCache = std::map<std::shared_ptr<ImageXYZC>, std::shared_ptr<ImageGpu>>;

GpuImageCache&
gpuImageCache()
{
  static GpuImageCache cache;
  return cache;
}

StartupState&
state()
{
  static StartupState s;
  return s;
}

// libepoxy resolves entry points lazily; what can fail is having no current
// context, or one older than the 3.3 core profile the renderers need.
bool
loadGLFunctions()
{
  if (!QOpenGLContext::currentContext()) {
    return false;
  }
  return epoxy_gl_version() >= 33;
}
} // namespace

bool
RenderLib::initialize()
{
  StartupState& s = state();
  if (s.started) {
    return true;
  }
  s.started = true;

  LOG_INFO << "Renderlib startup";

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
      s.debugLogger, &QOpenGLDebugLogger::messageLogged, [](const QOpenGLDebugMessage& message) {
        LOG_DEBUG << message.message().toStdString();
      });
    if (s.debugLogger->initialize()) {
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
RenderLib::cleanup()
{
  StartupState& s = state();
  if (!s.started) {
    return;
  }
  LOG_INFO << "Renderlib shutdown";

  // The cached textures belong to the start-up context; in server mode the main
  // thread may have no context current by now.
  GpuImageCache& cache = gpuImageCache();
  if (!cache.empty()) {
    if (s.context && s.surface && s.context->isValid()) {
      s.context->makeCurrent(s.surface);
    }
    for (auto& entry : cache) {
      entry.second->deallocGpu();
    }
    cache.clear();
  }

  delete s.surface;
  s.surface = nullptr;
  delete s.context;
  s.context = nullptr;
  delete s.debugLogger;
  s.debugLogger = nullptr;

  s.started = false;
}

std::shared_ptr<ImageGpu>
RenderLib::imageAllocGPU(std::shared_ptr<ImageXYZC> image, bool cache)
{
  if (!image) {
    LOG_WARNING << "imageAllocGPU: no image given";
    return nullptr;
  }
  GpuImageCache& c = gpuImageCache();
  auto found = c.find(image);
  if (found != c.end()) {
    return found->second;
  }
  auto gpu = std::make_shared<ImageGpu>();
  gpu->allocGPUinterleaved(image.get(), 0, 1, 2, 3);
  if (cache) {
    c[image] = gpu;
  }
  return gpu;
}

size_t
RenderLib::gpuImageCacheSize()
{
  return gpuImageCache().size();
}

bool
RenderLib::isStarted()
{
  return state().started;
}

bool
RenderLib::hasDebugLogger()
{
  return state().debugLogger != nullptr;
}
