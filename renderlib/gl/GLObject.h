#pragma once

#include "renderlib/gl/Gl.h"

#include <utility>

// Move-only owners of one GL object name each. Only renderlib/gl/ creates or deletes
// GL objects, and it does so through these: everything else holds an owner (or a
// class built from them) and passes the name to GL calls.
//
// Contract (thread, lifetime): a name belongs to the context that was current when it
// was created. create(), reset() and the destructor of an owner that holds a name make
// GL calls, so they run on the thread with that context current. An owner without a
// name (default-constructed, moved from, reset or abandoned) makes no GL call at all
// and may be destroyed anywhere. When the context is gone or not current, abandon()
// forgets the name without deleting it; the context frees it when it is destroyed.
template<class Kind>
class GLObject
{
public:
  GLObject() = default;
  ~GLObject() { reset(); }

  GLObject(const GLObject&) = delete;
  GLObject& operator=(const GLObject&) = delete;
  GLObject(GLObject&& other) noexcept
    : m_name(std::exchange(other.m_name, 0u))
  {
  }
  GLObject& operator=(GLObject&& other) noexcept
  {
    if (this != &other) {
      reset();
      m_name = std::exchange(other.m_name, 0u);
    }
    return *this;
  }

  // A new object name of this kind (0 when the context cannot make one).
  static GLObject create()
  {
    GLObject o;
    Kind::create(&o.m_name);
    return o;
  }

  GLuint id() const { return m_name; }
  // Reads as its name wherever GL or a comparison takes one; ownership stays here.
  operator GLuint() const { return m_name; }

  // Deletes the object (with its context current); the owner is then empty.
  void reset()
  {
    if (m_name != 0) {
      Kind::destroy(&m_name);
      m_name = 0;
    }
  }

  // Forgets the name without a GL call and returns it.
  GLuint abandon() { return std::exchange(m_name, 0u); }

private:
  GLuint m_name = 0;
};

namespace glkind {
struct Texture
{
  static void create(GLuint* n) { glGenTextures(1, n); }
  static void destroy(const GLuint* n) { glDeleteTextures(1, n); }
};
struct Buffer
{
  static void create(GLuint* n) { glGenBuffers(1, n); }
  static void destroy(const GLuint* n) { glDeleteBuffers(1, n); }
};
struct VertexArray
{
  static void create(GLuint* n) { glGenVertexArrays(1, n); }
  static void destroy(const GLuint* n) { glDeleteVertexArrays(1, n); }
};
struct FramebufferObject
{
  static void create(GLuint* n) { glGenFramebuffers(1, n); }
  static void destroy(const GLuint* n) { glDeleteFramebuffers(1, n); }
};
struct Renderbuffer
{
  static void create(GLuint* n) { glGenRenderbuffers(1, n); }
  static void destroy(const GLuint* n) { glDeleteRenderbuffers(1, n); }
};
struct Sampler
{
  static void create(GLuint* n) { glGenSamplers(1, n); }
  static void destroy(const GLuint* n) { glDeleteSamplers(1, n); }
};
struct Query
{
  static void create(GLuint* n) { glGenQueries(1, n); }
  static void destroy(const GLuint* n) { glDeleteQueries(1, n); }
};
} // namespace glkind

using GLTexture = GLObject<glkind::Texture>;
using GLBuffer = GLObject<glkind::Buffer>;
using GLVertexArray = GLObject<glkind::VertexArray>;
using GLFramebufferName = GLObject<glkind::FramebufferObject>;
using GLRenderbuffer = GLObject<glkind::Renderbuffer>;
using GLQuery = GLObject<glkind::Query>;
using GLSampler = GLObject<glkind::Sampler>;

// Restores the GL_FRAMEBUFFER binding found at construction when it goes out of scope,
// so code that binds its own targets leaves the caller's framebuffer bound. Lives on
// the stack of one thread, with one context current throughout.
class FramebufferBindingGuard
{
public:
  FramebufferBindingGuard()
  {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    m_previous = static_cast<GLuint>(bound);
  }
  ~FramebufferBindingGuard() { glBindFramebuffer(GL_FRAMEBUFFER, m_previous); }

  FramebufferBindingGuard(const FramebufferBindingGuard&) = delete;
  FramebufferBindingGuard& operator=(const FramebufferBindingGuard&) = delete;

  GLuint previous() const { return m_previous; }

private:
  GLuint m_previous = 0;
};
