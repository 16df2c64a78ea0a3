#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLContext.h"

#include "renderlib/core/Logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

namespace {

// A Qt context on an off-screen surface of the process's default format. Qt binds a
// context object to one thread; doneCurrent() detaches it from every thread so the
// next makeCurrent(), on whichever thread, can adopt it.
class QtGLContext final : public GLContext
{
public:
  explicit QtGLContext(const Options& options)
    : GLContext(GLPlatform::Qt, options)
  {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (options.samples > 0) {
      format.setSamples(options.samples);
    }
    if (options.debug) {
      format.setOption(QSurfaceFormat::DebugContext);
    }
    m_context = std::make_unique<QOpenGLContext>();
    m_context->setFormat(format);
    QOpenGLContext* share = nullptr;
    if (options.shareWith) {
      share = static_cast<const QtGLContext*>(options.shareWith)->m_context.get();
      m_context->setShareContext(share);
    }
    if (!m_context->create()) {
      m_context.reset();
      return;
    }
    if (share && m_context->shareContext() == share) {
      joinShareGroupOf(*options.shareWith);
    }
    m_surface = new QOffscreenSurface();
    m_surface->setFormat(m_context->format());
    m_surface->create();
    // Not current anywhere yet: whichever thread makes it current first takes it.
    m_context->moveToThread(nullptr);
  }

  ~QtGLContext() override
  {
    if (m_context) {
      adopt();
      if (isCurrent()) {
        m_context->doneCurrent();
      }
      m_context.reset();
    }
    if (m_surface) {
      // A surface goes on the thread that made it.
      if (m_surface->thread() == QThread::currentThread()) {
        delete m_surface;
      } else {
        m_surface->deleteLater();
      }
    }
  }

  bool created() const { return m_context && m_surface; }
  bool surfaceValid() const { return m_surface && m_surface->isValid(); }

  bool makeCurrent() override
  {
    if (!created()) {
      return false;
    }
    adopt();
    if (m_context->thread() != QThread::currentThread()) {
      LOG_ERROR << "GL context: still bound to another thread; call doneCurrent() there first";
      return false;
    }
    if (!m_context->makeCurrent(m_surface)) {
      return false;
    }
    markCurrent();
    return true;
  }

  void doneCurrent() override
  {
    if (!m_context) {
      return;
    }
    if (m_context->thread() == QThread::currentThread()) {
      m_context->doneCurrent();
      m_context->moveToThread(nullptr);
    }
    markNotCurrent();
  }

  bool isCurrent() const override { return m_context && QOpenGLContext::currentContext() == m_context.get(); }

private:
  // A context released by doneCurrent() belongs to no thread; the caller takes it.
  void adopt()
  {
    if (m_context && m_context->thread() == nullptr) {
      m_context->moveToThread(QThread::currentThread());
    }
  }

  std::unique_ptr<QOpenGLContext> m_context;
  QOffscreenSurface* m_surface = nullptr;
};

} // namespace

std::unique_ptr<GLContext>
createQtGLContext(const GLContext::Options& options)
{
  auto context = std::make_unique<QtGLContext>(options);
  if (!context->created()) {
    LOG_ERROR << "GL context: Qt could not create an OpenGL context";
    return nullptr;
  }
  if (!context->surfaceValid()) {
    LOG_ERROR << "GL context: Qt could not create an off-screen surface";
    return nullptr;
  }
  return context;
}
