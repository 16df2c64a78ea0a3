/*
 * Keeps a frame's finished 8-bit image and carries it to the screen or into a QImage. resize()
 * makes the target, then toneMap() or a renderer's own drawing fills it, and draw() and
 * readImage() consult m_premultiplied to decide whether alpha still has to be multiplied in.
 * createPrograms() has to come before toneMap() and draw(), which otherwise leave the image
 * undrawn.
 */
#include "renderlib/render/common/DisplayPass.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/gl/Image2D.h"
#include "renderlib/gl/RectImage2D.h"
#include "renderlib/render/common/GLToneMapShader.h"

DisplayPass::DisplayPass() = default;

DisplayPass::~DisplayPass() = default;

void
DisplayPass::createPrograms()
{
  if (!m_blit) {
    m_blit = std::make_unique<RectImage2D>();
  }
  if (!m_quad) {
    m_quad = std::make_unique<FSQ>();
    // The quad spans -1 to 1 on both axes, so the identity matrix used in toneMap() leaves it
    // covering the whole viewport.
    m_quad->create(glm::vec2(-1.0f, 1.0f), glm::vec2(-1.0f, 1.0f));
    m_quad->init();
  }
  if (!m_toneMapShader) {
    m_toneMapShader = std::make_unique<GLToneMapShader>();
  }
}

void
DisplayPass::resize(unsigned int width, unsigned int height)
{
  // The old state goes first, so a width or height of 0 leaves an empty pass instead of a stale
  // size.
  m_target.reset();
  m_width = 0;
  m_height = 0;
  m_premultiplied = false;
  if (width == 0 || height == 0) {
    return;
  }
  m_target =
    std::make_unique<Framebuffer>(static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA8);
  // No bind precedes this clear: it relies on the new Framebuffer having been left bound.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  m_width = width;
  m_height = height;
}

void
DisplayPass::toneMap(GLuint xyzTexture, float invExposure)
{
  if (!m_toneMapShader || !m_quad || !m_target) {
    return;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_FRAMEBUFFER, m_target->id());
  CheckFramebufferStatus("bind framebuffer for tone map");
  // The whole target, whatever viewport the last pass or the last draw (scaled by the
  // device pixel ratio) left behind.
  glViewport(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, xyzTexture);
  m_toneMapShader->bind();
  m_toneMapShader->setShadingUniforms(invExposure);
  m_quad->render(glm::mat4(1.0f));
  m_toneMapShader->release();
  // From here on draw() and readImage() stop multiplying by alpha.
  m_premultiplied = true;
}

void
DisplayPass::draw(unsigned int width, unsigned int height, float devicePixelRatio)
{
  // Clearing comes before the check for a target, so a pass that has none still shows black.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0,
             0,
             static_cast<GLsizei>(static_cast<float>(width) * devicePixelRatio),
             static_cast<GLsizei>(static_cast<float>(height) * devicePixelRatio));
  if (!m_blit || !m_target) {
    return;
  }
  if (!m_premultiplied) {
    m_blit->draw(m_target->colorTextureId());
    return;
  }
  // Premultiplied over the opaque black: colour as it is, alpha stays 1.
  const GLboolean blend = glIsEnabled(GL_BLEND);
  // RGB and alpha factors are saved separately because the caller may have set them apart, and
  // glBlendFunc below overwrites both pairs.
  GLint func[4] = { GL_ONE, GL_ZERO, GL_ONE, GL_ZERO };
  glGetIntegerv(GL_BLEND_SRC_RGB, &func[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &func[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &func[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &func[3]);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  m_blit->draw(m_target->colorTextureId());
  glBlendFuncSeparate(GLenum(func[0]), GLenum(func[1]), GLenum(func[2]), GLenum(func[3]));
  if (!blend) {
    glDisable(GL_BLEND);
  }
}

QImage
DisplayPass::readImage() const
{
  if (!m_target || m_width == 0 || m_height == 0) {
    return QImage();
  }
  QImage rgba(static_cast<int>(m_width), static_cast<int>(m_height), QImage::Format_RGBA8888);
  QImage out(rgba.width(), rgba.height(), QImage::Format_RGB32);
  if (rgba.isNull() || out.isNull()) {
    LOG_ERROR << "DisplayPass: cannot allocate a " << m_width << " x " << m_height << " read-back image";
    return QImage();
  }
  {
    FramebufferBindingGuard keep;
    glBindFramebuffer(GL_FRAMEBUFFER, m_target->id());
    // A row of 4-byte pixels is always a multiple of 4 long, so GL's rows match the QImage's scan
    // lines without padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0,
                 0,
                 static_cast<GLsizei>(m_width),
                 static_cast<GLsizei>(m_height),
                 GL_RGBA,
                 GL_UNSIGNED_BYTE,
                 rgba.bits());
  }
  CheckGLError("read back output image");

  // Row 0 of the target is the top of the view, which is also QImage's row 0. Over
  // black, premultiplied colour is the colour itself.
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* src = rgba.constScanLine(y);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < rgba.width(); ++x, src += 4) {
      // Adding 127 rounds to the nearest integer: 200 at alpha 128 gives (25600 + 127) / 255 =
      // 100. With 255 the colour comes back unchanged, so one formula serves both kinds of target.
      const int a = m_premultiplied ? 255 : src[3];
      dst[x] = qRgb((src[0] * a + 127) / 255, (src[1] * a + 127) / 255, (src[2] * a + 127) / 255);
    }
  }
  return out;
}

GLuint
DisplayPass::outputTexture() const
{
  return m_target ? m_target->colorTextureId() : 0;
}

GLuint
DisplayPass::outputFramebuffer() const
{
  // 0 also names the default framebuffer, so a caller has to check for a target before binding
  // this.
  return m_target ? m_target->id() : 0;
}

void
DisplayPass::release()
{
  m_target.reset();
  m_toneMapShader.reset();
  m_quad.reset();
  m_blit.reset();
  m_width = 0;
  m_height = 0;
}

void
DisplayPass::abandon()
{
  // The names must be forgotten before release() destroys their owners, whose destructors would
  // otherwise delete them through GL.
  if (m_target) {
    m_target->abandon();
  }
  if (m_quad) {
    m_quad->abandon();
  }
  if (m_blit) {
    m_blit->abandon();
  }
  // The program objects are Qt's, which defer their deletion to a current context of
  // their share group; the C++ objects can go now.
  release();
}
