#pragma once

#include <memory>

// Where GL contexts come from. Qt: a Qt context on an off-screen surface, which
// needs the window system Qt runs on (an X display here). EglSurfaceless: Mesa's
// EGL surfaceless platform, with no display, no config and no surface at all;
// everything renders into framebuffer objects.
enum class GLPlatform
{
  Qt,
  EglSurfaceless
};

// "Qt offscreen surface" or "EGL surfaceless", as logged at start-up.
const char* glPlatformName(GLPlatform platform);

// One OpenGL 3.3-or-later core context, made by platform. Renderers and the gl/
// wrappers need nothing from it but that it is current on their thread: they never
// see which platform made it.
//
// Threads: a context may be created on one thread and used on another. It is current
// on at most one thread at a time; makeCurrent() and doneCurrent() run on the thread
// that uses it, and doneCurrent() lets any thread make it current next. Destroy it on
// the thread that last had it current, or on the one that created it if it was never
// made current elsewhere.
//
// Sharing: a context created with Options::shareWith sees the textures and buffers of
// that context (not its framebuffers or vertex arrays, which GL never shares). Objects
// shared that way may be read from several contexts, but only by one thread at a time
// (callers hold a lock) and only once the creating context has finished writing them
// (glFinish there before another context reads).
class GLContext
{
public:
  struct Options
  {
    // Samples of the default framebuffer where the platform has one (Qt).
    int samples = 0;
    // A debug context (GL_KHR_debug messages).
    bool debug = false;
    // Share objects with this context (same platform); null for a context of its own.
    const GLContext* shareWith = nullptr;
  };

  // Null (with the reason logged at error) when the platform cannot make a context.
  static std::unique_ptr<GLContext> create(GLPlatform platform, const Options& options);
  // Whether the platform can make a context in this process (creates and drops one).
  static bool available(GLPlatform platform);

  virtual ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  GLPlatform platform() const { return m_platform; }
  // Makes the context current on the calling thread. False (logged) on failure.
  virtual bool makeCurrent() = 0;
  // Leaves no context current on the calling thread.
  virtual void doneCurrent() = 0;
  // Whether this context is the one current on the calling thread.
  virtual bool isCurrent() const = 0;

  // True when objects made in one are visible in the other (always for itself).
  bool sharesObjectsWith(const GLContext& other) const { return m_shareGroup == other.m_shareGroup; }
  // Whether creation asked for sharing and the platform granted it.
  bool sharing() const { return m_sharing; }

  // The context of this kind current on the calling thread, or null (also when a
  // context made elsewhere, such as a widget's, is current).
  static GLContext* current();

protected:
  GLContext(GLPlatform platform, const Options& options);
  // Called by implementations once creation with sharing succeeded.
  void joinShareGroupOf(const GLContext& other);
  // Keep current() in step; implementations call these from makeCurrent/doneCurrent.
  void markCurrent();
  void markNotCurrent();

private:
  struct ShareGroup
  {};
  GLPlatform m_platform;
  std::shared_ptr<ShareGroup> m_shareGroup;
  bool m_sharing = false;
};

// Implementations (GLContextQt.cpp, GLContextEgl.cpp).
std::unique_ptr<GLContext> createQtGLContext(const GLContext::Options& options);
std::unique_ptr<GLContext> createEglSurfacelessGLContext(const GLContext::Options& options);
