/*
 * Builds a framebuffer object around textures that it owns. The first constructor makes the
 * texture for attachment 0 and then the framebuffer; the second delegates to it and attaches
 * further textures to the framebuffer that is still bound. The destructor releases the textures
 * before the framebuffer name.
 */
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
  // The null pointer allocates storage without filling it, so the contents are undefined until the
  // first clear or draw.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  CheckGLError("Create fb texture");
  // The default minifying filter expects mipmaps; with level 0 alone the texture would be
  // incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  m_fbo = GLFramebufferName::create();
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_colorTexture, 0);
  CheckFramebufferStatus("resized fb");
  // Left bound on purpose: owners clear the new target right away.
}

Framebuffer::Framebuffer(GLsizei width,
                         GLsizei height,
                         GLenum internalFormat,
                         std::vector<GLenum> moreInternalFormats)
  : Framebuffer(width, height, internalFormat)
{
  std::vector<GLenum> drawBuffers = { GL_COLOR_ATTACHMENT0 };
  for (GLenum format : moreInternalFormats) {
    GLTexture texture = GLTexture::create();
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    CheckGLError("Create more fb textures");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    // drawBuffers already holds attachment 0, so its size is the next free index: 1 for the first
    // extra texture, 2 for the second.
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(drawBuffers.size());
    glFramebufferTexture(GL_FRAMEBUFFER, attachment, texture, 0);
    drawBuffers.push_back(attachment);
    m_moreTextures.push_back(std::move(texture));
  }
  // A new framebuffer draws to attachment 0 only. This list is part of the bound framebuffer's
  // state, so it is set once here and routes output k to attachment k.
  glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());
  CheckFramebufferStatus("resized fb with more colour textures");
  // Left bound, as by the one-texture constructor.
}

GLuint
Framebuffer::colorTextureId(int attachment) const
{
  if (attachment == 0) {
    return m_colorTexture;
  }
  // A negative attachment wraps to a huge k here; the attachment > 0 test below rejects it before
  // any indexing.
  const size_t k = static_cast<size_t>(attachment) - 1;
  return (attachment > 0 && k < m_moreTextures.size()) ? m_moreTextures[k].id() : 0u;
}

Framebuffer::~Framebuffer()
{
  if (!m_moreTextures.empty()) {
    glBindTexture(GL_TEXTURE_2D, 0);
    m_moreTextures.clear();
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
  for (GLTexture& t : m_moreTextures) {
    (void)t.abandon();
  }
  (void)m_fbo.abandon();
}
