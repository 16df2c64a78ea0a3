#pragma once

#include "renderlib/gl/GLObject.h"

// A framebuffer object with one 2-D colour texture at colour attachment 0 (and
// optionally a second at attachment 1). The size
// is fixed: to change it, make a new one. Construction leaves the new framebuffer
// bound to GL_FRAMEBUFFER so the owner can clear it at once. Move-only; create, use
// and destroy with the same context current (GLObject's contract).
class Framebuffer
{
public:
  Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat);
  // With a second colour texture of its own format at colour attachment 1; fragment
  // output 0 draws into the first, output 1 into the second.
  Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat, GLenum secondInternalFormat);
  ~Framebuffer();

  Framebuffer(Framebuffer&&) noexcept = default;
  Framebuffer& operator=(Framebuffer&&) noexcept = default;

  GLuint id() const { return m_fbo; }
  GLuint colorTextureId() const { return m_colorTexture; }
  // 0 for a framebuffer made with one colour texture.
  GLuint secondColorTextureId() const { return m_secondTexture; }
  GLenum internalFormat() const { return m_internalFormat; }
  GLsizei width() const { return m_width; }
  GLsizei height() const { return m_height; }

  // Forgets both names without a GL call, for an owner whose context is not current.
  void abandon();

private:
  GLenum m_internalFormat;
  GLsizei m_width;
  GLsizei m_height;
  GLTexture m_colorTexture;
  GLTexture m_secondTexture;
  GLFramebufferName m_fbo;
};
