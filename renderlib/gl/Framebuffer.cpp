#include "renderlib/gl/Framebuffer.h"

#include "renderlib/gl/GLError.h"

Framebuffer::Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat)
  : m_internalFormat(internalFormat)
  , m_width(width)
  , m_height(height)
{
  glGenTextures(1, &m_colorTexture);
  CheckGLError("Gen fb texture id");
  glBindTexture(GL_TEXTURE_2D, m_colorTexture);
  CheckGLError("Bind fb texture");
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  CheckGLError("Create fb texture");
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenFramebuffers(1, &m_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_colorTexture, 0);
  CheckFramebufferStatus("resized fb");
  // Left bound on purpose: owners clear the new target right away.
}

Framebuffer::~Framebuffer()
{
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &m_colorTexture);
  CheckGLError("Destroy fb texture");
  glDeleteFramebuffers(1, &m_fbo);
  m_colorTexture = 0;
  m_fbo = 0;
}
