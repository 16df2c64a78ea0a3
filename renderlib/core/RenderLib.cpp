#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderLib.h"

#include "renderlib/core/Logging.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QSurfaceFormat>

#include <algorithm>
#include <map>
#include <mutex>

namespace {
// A cached GPU copy and the image it was made from; the image keeps the samples
// (the key) alive, so an address is never reused while its entry exists.
struct CachedCopy
{
  std::shared_ptr<ImageXYZC> image;
  std::shared_ptr<ImageGpu> gpu;
  std::array<int, 4> channels{};
};

struct StartupState
{
  bool started = false;
  GLPlatform platform = GLPlatform::Qt;
  std::unique_ptr<GLContext> context;
  QOpenGLDebugLogger* debugLogger = nullptr;
  bool debugCallback = false;

  // Written on the main thread (preload, shutdown), read by render threads.
  std::mutex cacheMutex;
  std::map<const uint8_t*, CachedCopy> cache;
};

StartupState&
state()
{
  static StartupState s;
  return s;
}

void GLAPIENTRY
logDebugMessage(GLenum /*source*/,
                GLenum /*type*/,
                GLuint /*id*/,
                GLenum /*severity*/,
                GLsizei length,
                const GLchar* message,
                const void* /*user*/)
{
  LOG_DEBUG << (length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message));
}

// Qt's debug logger needs a Qt context; the EGL context gets the GL callback.
void
startDebugOutput(StartupState& s)
{
  if (s.platform == GLPlatform::Qt) {
    s.debugLogger = new QOpenGLDebugLogger();
    QObject::connect(
      s.debugLogger, &QOpenGLDebugLogger::messageLogged, [](const QOpenGLDebugMessage& message) {
        LOG_DEBUG << message.message().toStdString();
      });
    if (s.debugLogger->initialize()) {
      s.debugLogger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
      s.debugLogger->enableMessages();
    }
    return;
  }
  if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")) {
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(logDebugMessage, nullptr);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    s.debugCallback = true;
  }
}

// libepoxy resolves entry points lazily; what can fail is having no current
// context, or one older than the 3.3 core profile the renderers need.
bool
loadGLFunctions(const StartupState& s)
{
  if (!s.context || !s.context->isCurrent()) {
    return false;
  }
  return epoxy_gl_version() >= 33;
}

// Channel k of the cached copy stands in for channel want[k] in the first used slots.
bool
servesSlots(const std::array<int, 4>& cached, const std::array<int, 4>& want, int usedSlots)
{
  for (int k = 0; k < std::min(usedSlots, 4); ++k) {
    if (cached[size_t(k)] != want[size_t(k)]) {
      return false;
    }
  }
  return true;
}
} // namespace

bool
RenderLib::initialize(GLPlatform platform)
{
  StartupState& s = state();
  if (s.started) {
    return true;
  }
  s.started = true;
  s.platform = platform;

  LOG_INFO << "Renderlib startup";

  const bool enableDebug = qEnvironmentVariableIsSet("OME_QTWIDGETS_OPENGL_DEBUG");

  // The default format is what the desktop view's widget context and every Qt
  // context made here start from.
  QSurfaceFormat format;
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  if (enableDebug) {
    format.setOption(QSurfaceFormat::DebugContext);
  }
  QSurfaceFormat::setDefaultFormat(format);

  GLContext::Options options;
  options.debug = enableDebug;
  s.context = GLContext::create(platform, options);
  if (s.context) {
    LOG_INFO << "Created opengl context";
    if (platform == GLPlatform::Qt) {
      LOG_INFO << "Created offscreen surface";
    }
  } else {
    LOG_ERROR << "Failed to create OpenGL Context";
  }

  if (s.context && s.context->makeCurrent()) {
    LOG_INFO << (platform == GLPlatform::Qt ? "Made context current on offscreen surface"
                                            : "Made context current without a surface");
  } else {
    LOG_ERROR << "Failed to makeCurrent on offscreen surface";
  }

  if (enableDebug && s.context && s.context->isCurrent()) {
    startDebugOutput(s);
  }

  if (loadGLFunctions(s)) {
    LOG_INFO << "GL_VENDOR: " << reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    LOG_INFO << "GL_RENDERER: " << reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    LOG_INFO << "GL platform: " << glPlatformName(platform) << ", OpenGL "
             << reinterpret_cast<const char*>(glGetString(GL_VERSION));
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
  // thread may have no context current by now. Render threads have ended, so no
  // sharing context reads them any more.
  std::map<const uint8_t*, CachedCopy> cache;
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    cache.swap(s.cache);
  }
  if (!cache.empty()) {
    if (s.context) {
      s.context->makeCurrent();
    }
    for (auto& entry : cache) {
      entry.second.gpu->deallocGpu();
    }
    cache.clear();
  }

  if (s.debugCallback && s.context && s.context->makeCurrent()) {
    glDebugMessageCallback(nullptr, nullptr);
  }
  s.debugCallback = false;
  delete s.debugLogger;
  s.debugLogger = nullptr;
  s.context.reset();

  s.started = false;
}

GLPlatform
RenderLib::platform()
{
  return state().platform;
}

GLContext*
RenderLib::startupContext()
{
  return state().context.get();
}

std::shared_ptr<ImageGpu>
RenderLib::imageAllocGPU(std::shared_ptr<ImageXYZC> image, bool cache)
{
  if (!image) {
    LOG_WARNING << "imageAllocGPU: no image given";
    return nullptr;
  }
  StartupState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    auto found = s.cache.find(image->data());
    if (found != s.cache.end()) {
      return found->second.gpu;
    }
  }
  auto gpu = std::make_shared<ImageGpu>();
  gpu->allocGPUinterleaved(image.get(), 0, 1, 2, 3);
  if (cache) {
    // Other contexts read the texture as soon as the entry is visible.
    glFinish();
    CachedCopy entry;
    entry.image = image;
    entry.gpu = gpu;
    const int last = int(std::max<uint32_t>(image->sizeC(), 1)) - 1;
    for (int k = 0; k < 4; ++k) {
      entry.channels[size_t(k)] = std::min(k, last);
    }
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    s.cache[image->data()] = entry;
  }
  return gpu;
}

size_t
RenderLib::gpuImageCacheSize()
{
  StartupState& s = state();
  std::lock_guard<std::mutex> lock(s.cacheMutex);
  return s.cache.size();
}

std::shared_ptr<const ImageGpu>
RenderLib::sharedVolumeCopy(const ImageXYZC* image, const std::array<int, 4>& channels, int usedSlots)
{
  StartupState& s = state();
  if (!image || !s.context) {
    return nullptr;
  }
  const GLContext* current = GLContext::current();
  if (!current || !current->sharesObjectsWith(*s.context)) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s.cacheMutex);
  auto found = s.cache.find(image->data());
  if (found == s.cache.end()) {
    return nullptr;
  }
  const CachedCopy& entry = found->second;
  const ImageXYZC& cached = *entry.image;
  if (cached.sizeX() != image->sizeX() || cached.sizeY() != image->sizeY() ||
      cached.sizeZ() != image->sizeZ() || cached.sizeC() != image->sizeC() ||
      entry.gpu->volumeTexture.id() == 0) {
    return nullptr;
  }
  if (!servesSlots(entry.channels, channels, usedSlots)) {
    return nullptr;
  }
  return entry.gpu;
}

bool
RenderLib::isStarted()
{
  return state().started;
}

bool
RenderLib::hasDebugLogger()
{
  const StartupState& s = state();
  return s.debugLogger != nullptr || s.debugCallback;
}
