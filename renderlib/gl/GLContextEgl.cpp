/*
 * Creates desktop OpenGL 3.3 core contexts through EGL with no window or surface, so drawing has
 * to target framebuffer objects. The factory at the end builds an EglGLContext, whose constructor
 * first obtains the process-wide display; that display is set up once and shared by the contexts
 * made here. Construction reports failure through state rather than exceptions: the context handle
 * stays EGL_NO_CONTEXT and the factory turns that into a null pointer. Afterwards makeCurrent()
 * and doneCurrent() attach the context to and detach it from the calling thread.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLContext.h"

#include "renderlib/core/Logging.h"

#include <epoxy/egl.h>

#include <mutex>

namespace {

// The process's one surfaceless display, initialised on first use and kept for the
// life of the process (terminating it would pull the rug from any context still alive).
struct EglDisplay
{
  EGLDisplay display = EGL_NO_DISPLAY;
  // Set after every setup step has succeeded. Test this rather than display, which stays set when
  // the display initialised but lacks a required extension.
  bool ready = false;
};

// Codes not listed share the text "EGL error". Callers pass eglGetError(), which reports the
// latest EGL call on the thread, so it must be read before another EGL call is made.
const char*
eglErrorName(EGLint error)
{
  switch (error) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    default:
      return "EGL error";
  }
}

EglDisplay&
surfacelessDisplay()
{
  static EglDisplay d;
  static std::once_flag once;
  // A failed setup returns normally from the lambda, so call_once counts it as done: later callers
  // get ready == false with no retry and no second log message.
  std::call_once(once, [] {
    // Without any EGL library (or without the client extensions) libepoxy cannot
    // resolve the platform entry point; ask first instead of aborting in the call.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
      LOG_ERROR << "GL context: EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
      return;
    }
    // libepoxy dispatches the EGL 1.5 core entry only once a display reports 1.5,
    // which none does before it exists; the client extension has the same meaning.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
      d.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    } else {
      d.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d.display == EGL_NO_DISPLAY) {
      LOG_ERROR << "GL context: no EGL surfaceless display (" << eglErrorName(eglGetError()) << ")";
      return;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(d.display, &major, &minor)) {
      LOG_ERROR << "GL context: cannot initialise the EGL surfaceless display ("
                << eglErrorName(eglGetError()) << ")";
      d.display = EGL_NO_DISPLAY;
      return;
    }
    // The first extension lets eglMakeCurrent take EGL_NO_SURFACE for a context, the second lets
    // eglCreateContext take EGL_NO_CONFIG_KHR; the class below relies on both.
    if (!epoxy_has_egl_extension(d.display, "EGL_KHR_surfaceless_context") ||
        !epoxy_has_egl_extension(d.display, "EGL_KHR_no_config_context")) {
      LOG_ERROR
        << "GL context: the EGL display lacks EGL_KHR_surfaceless_context or EGL_KHR_no_config_context";
      return;
    }
    d.ready = true;
  });
  return d;
}

class EglGLContext final : public GLContext
{
public:
  explicit EglGLContext(const Options& options)
    : GLContext(GLPlatform::EglSurfaceless, options)
  {
    EglDisplay& d = surfacelessDisplay();
    if (!d.ready) {
      return;
    }
    m_display = d.display;
    // eglCreateContext makes a context for the API bound on the calling thread, so this must come
    // first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      LOG_ERROR << "GL context: EGL cannot bind the desktop OpenGL API (" << eglErrorName(eglGetError())
                << ")";
      return;
    }
    // Name and value pairs, ended by EGL_NONE.
    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_CONTEXT_OPENGL_DEBUG,
                                  options.debug ? EGL_TRUE : EGL_FALSE,
                                  EGL_NONE };
    EGLContext share = EGL_NO_CONTEXT;
    if (options.shareWith) {
      // The cast is unchecked: shareWith must itself be an EglGLContext. If that one was not
      // created, its handle equals EGL_NO_CONTEXT and this context is made unshared.
      share = static_cast<const EglGLContext*>(options.shareWith)->m_context;
    }
    m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, share, attributes);
    if (m_context == EGL_NO_CONTEXT && share != EGL_NO_CONTEXT) {
      LOG_WARNING << "GL context: EGL refused a shared context (" << eglErrorName(eglGetError())
                  << "); creating one of its own";
      m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
      // Cleared so the step below does not join a share group whose objects this context cannot
      // see.
      share = EGL_NO_CONTEXT;
    }
    if (m_context == EGL_NO_CONTEXT) {
      LOG_ERROR << "GL context: EGL could not create an OpenGL 3.3 core context ("
                << eglErrorName(eglGetError()) << ")";
      return;
    }
    if (share != EGL_NO_CONTEXT) {
      joinShareGroupOf(*options.shareWith);
    }
  }

  ~EglGLContext() override
  {
    if (m_context != EGL_NO_CONTEXT) {
      // EGL defers destroying a context that is still current, so it is released from this thread
      // first.
      if (eglGetCurrentContext() == m_context) {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        markNotCurrent();
      }
      eglDestroyContext(m_display, m_context);
    }
  }

  bool created() const { return m_context != EGL_NO_CONTEXT; }

  bool makeCurrent() override
  {
    if (!created()) {
      return false;
    }
    // Already current here: the EGL switch is skipped, but the base class is still told.
    if (eglGetCurrentContext() == m_context) {
      markCurrent();
      return true;
    }
    // The API binding is per thread: a render thread starts with EGL_OPENGL_ES_API.
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) {
      LOG_ERROR << "GL context: eglMakeCurrent failed (" << eglErrorName(eglGetError()) << ")";
      return false;
    }
    markCurrent();
    return true;
  }

  void doneCurrent() override
  {
    // Another context that is current on this thread is left bound; the base class is told in
    // either case.
    if (eglGetCurrentContext() == m_context) {
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    markNotCurrent();
  }

  // Without created(), a failed context would look current on a thread with none, as both handles
  // would be EGL_NO_CONTEXT.
  bool isCurrent() const override { return created() && eglGetCurrentContext() == m_context; }

private:
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
};

} // namespace

std::unique_ptr<GLContext>
createEglSurfacelessGLContext(const GLContext::Options& options)
{
  auto context = std::make_unique<EglGLContext>(options);
  if (!context->created()) {
    return nullptr;
  }
  return context;
}
