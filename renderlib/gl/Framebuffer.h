#pragma once

#include "renderlib/gl/GLObject.h"

#include <vector>

// A framebuffer object with one 2-D colour texture at colour attachment 0 (and
// optionally more at the next attachments). The size is fixed: to change it, make a
// new one. Construction leaves the new framebuffer
// bound to GL_FRAMEBUFFER so the owner can clear it at once. Move-only; create, use
// and destroy with the same context current (GLObject's contract).
class Framebuffer
{
public:
  Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat);
  // With more colour textures, each of its own format, at colour attachments 1, 2,
  // ...: fragment output k draws into attachment k.
  Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat, std::vector<GLenum> moreInternalFormats);
  ~Framebuffer();

  Framebuffer(Framebuffer&&) noexcept = default;
  Framebuffer& operator=(Framebuffer&&) noexcept = default;

  GLuint id() const { return m_fbo; }
  GLuint colorTextureId() const { return m_colorTexture; }
  // The texture at colour attachment k (0 where there is none).
  GLuint colorTextureId(int attachment) const;
  GLuint secondColorTextureId() const { return colorTextureId(1); }
  GLenum internalFormat() const { return m_internalFormat; }
  GLsizei width() const { return m_width; }
  GLsizei height() const { return m_height; }

  // Forgets every name without a GL call, for an owner whose context is not current.
  void abandon();

private:
  GLenum m_internalFormat;
  GLsizei m_width;
  GLsizei m_height;
  GLTexture m_colorTexture;
  std::vector<GLTexture> m_moreTextures;
  GLFramebufferName m_fbo;
};
