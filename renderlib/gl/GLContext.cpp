/*
 * Picks the platform's context factory and records, per thread, which context was made current
 * last. Implementations report changes through markCurrent() and markNotCurrent(), and current()
 * checks that record against isCurrent() before returning it. Sharing is tracked by a token that
 * contexts of one group hold in common.
 */
#include "renderlib/gl/GLContext.h"

namespace {
thread_local GLContext* t_current = nullptr;
}

const char*
glPlatformName(GLPlatform platform)
{
  switch (platform) {
    case GLPlatform::Qt:
      return "Qt offscreen surface";
    case GLPlatform::EglSurfaceless:
      return "EGL surfaceless";
  }
  return "unknown";
}

std::unique_ptr<GLContext>
GLContext::create(GLPlatform platform, const Options& options)
{
  if (options.shareWith && options.shareWith->platform() != platform) {
    // Contexts of two platforms never share; ask for a context of its own instead.
    Options own = options;
    // With shareWith cleared the test above fails, so the recursion ends after one step.
    own.shareWith = nullptr;
    return create(platform, own);
  }
  switch (platform) {
    case GLPlatform::Qt:
      return createQtGLContext(options);
    case GLPlatform::EglSurfaceless:
      return createEglSurfacelessGLContext(options);
  }
  return nullptr;
}

bool
GLContext::available(GLPlatform platform)
{
  return create(platform, Options()) != nullptr;
}

GLContext::GLContext(GLPlatform platform, const Options& /*options*/)
  : m_platform(platform)
  , m_shareGroup(std::make_shared<ShareGroup>())
{
}

GLContext::~GLContext()
{
  // t_current is thread-local, so only the destroying thread's record is cleared; one left on
  // another thread would dangle.
  if (t_current == this) {
    t_current = nullptr;
  }
}

void
GLContext::joinShareGroupOf(const GLContext& other)
{
  // Groups are compared by pointer, so sharing carries over: if B joined A and C then joins B, C
  // also matches A.
  m_shareGroup = other.m_shareGroup;
  m_sharing = true;
}

void
GLContext::markCurrent()
{
  t_current = this;
}

void
GLContext::markNotCurrent()
{
  // Another context may have become current on this thread since; its record must stay.
  if (t_current == this) {
    t_current = nullptr;
  }
}

GLContext*
GLContext::current()
{
  if (t_current && !t_current->isCurrent()) {
    // Someone made another context current behind our back.
    t_current = nullptr;
  }
  return t_current;
}
