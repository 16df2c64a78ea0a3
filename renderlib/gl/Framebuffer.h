#pragma once

#include "renderlib/gl/Gl.h"

// A framebuffer object with one 2-D colour texture at colour attachment 0. The size
// is fixed: to change it, destroy and create a new one. Construction leaves the new
// framebuffer bound to GL_FRAMEBUFFER so the owner can clear it at once. Create,
// use and destroy with the same context current.
class Framebuffer
{
public:
  Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat);
  virtual ~Framebuffer();

  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  GLuint id() const { return m_fbo; }
  GLuint colorTextureId() const { return m_colorTexture; }
  GLenum internalFormat() const { return m_internalFormat; }
  GLsizei width() const { return m_width; }
  GLsizei height() const { return m_height; }

private:
  GLenum m_internalFormat;
  GLuint m_fbo = 0;
  GLuint m_colorTexture = 0;
  GLsizei m_width;
  GLsizei m_height;
};
