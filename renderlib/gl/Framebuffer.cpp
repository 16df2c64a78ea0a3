#include "renderlib/gl/Framebuffer.h"

#include "renderlib/gl/GLError.h"

Framebuffer::Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat)
  : m_internalFormat(internalFormat)
  , m_width(width)
  , m_height(height)
  , m_colorTexture(GLTexture::create())
{
  CheckGLError("Gen fb texture id");
  glBindTexture(GL_TEXTURE_2D, m_colorTexture);
  CheckGLError("Bind fb texture");
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  CheckGLError("Create fb texture");
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  m_fbo = GLFramebufferName::create();
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_colorTexture, 0);
  CheckFramebufferStatus("resized fb");
  // Left bound on purpose: owners clear the new target right away.
}

Framebuffer::Framebuffer(GLsizei width, GLsizei height, GLenum internalFormat, GLenum secondInternalFormat)
  : Framebuffer(width, height, internalFormat)
{
  m_secondTexture = GLTexture::create();
  glBindTexture(GL_TEXTURE_2D, m_secondTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, secondInternalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  CheckGLError("Create second fb texture");
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, m_secondTexture, 0);
  const GLenum drawBuffers[2] = { GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1 };
  glDrawBuffers(2, drawBuffers);
  CheckFramebufferStatus("resized fb with two colour textures");
  // Left bound, as by the one-texture constructor.
}

Framebuffer::~Framebuffer()
{
  if (m_secondTexture.id() != 0) {
    glBindTexture(GL_TEXTURE_2D, 0);
    m_secondTexture.reset();
  }
  if (m_colorTexture.id() != 0) {
    glBindTexture(GL_TEXTURE_2D, 0);
    m_colorTexture.reset();
    CheckGLError("Destroy fb texture");
  }
  m_fbo.reset();
}

void
Framebuffer::abandon()
{
  (void)m_colorTexture.abandon();
  (void)m_secondTexture.abandon();
  (void)m_fbo.abandon();
}
