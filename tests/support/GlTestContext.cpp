/*
 * Brings up the context in stages and sets m_valid only at the last, so a failure at any stage
 * leaves an object that can be queried and destroyed.
 */
#include "renderlib/gl/Gl.h"

#include "GlTestContext.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

GlTestContext::GlTestContext()
{
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);

  m_context = std::make_unique<QOpenGLContext>();
  m_context->setFormat(format);
  if (!m_context->create()) {
    return;
  }
  m_surface = std::make_unique<QOffscreenSurface>();
  // Uses the format the context really got, which may differ from the one requested, so that the
  // two are compatible.
  m_surface->setFormat(m_context->format());
  m_surface->create();
  if (!m_surface->isValid() || !m_context->makeCurrent(m_surface.get())) {
    return;
  }
  // Epoxy asks the current context, so this must follow makeCurrent(); 33 stands for version 3.3.
  m_valid = epoxy_gl_version() >= 33;
}

GlTestContext::~GlTestContext()
{
  if (m_context && m_surface && m_valid) {
    // Another context may have become current meanwhile, and glGetError() needs this one.
    m_context->makeCurrent(m_surface.get());
    // Nothing created by a test may outlive the context unnoticed: leave no errors.
    while (glGetError() != GL_NO_ERROR) {
    }
    m_context->doneCurrent();
  }
}

void
GlTestContext::makeCurrent()
{
  if (m_context && m_surface) {
    m_context->makeCurrent(m_surface.get());
  }
}

QImage
GlTestContext::readPixelsRGBA8(int w, int h)
{
  QImage img(w, h, QImage::Format_RGBA8888);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
  return img;
}
