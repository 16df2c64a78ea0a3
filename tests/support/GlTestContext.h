#pragma once

#include "renderlib/gl/Gl.h"

#include <QImage>

#include <memory>

class QOpenGLContext;
class QOffscreenSurface;

// Gives a test a current OpenGL 3.3 core context on an off-screen surface (under
// xvfb-run on llvmpipe). Construct inside a test or fixture; the context is made
// current on construction and released on destruction.
//
//   GlTestContext gl;
//   if (!gl.isValid()) GTEST_SKIP() << "no OpenGL 3.3 context";
class GlTestContext
{
public:
  GlTestContext();
  ~GlTestContext();

  GlTestContext(const GlTestContext&) = delete;
  GlTestContext& operator=(const GlTestContext&) = delete;

  // True when a 3.3 (or newer) core context is current.
  bool isValid() const { return m_valid; }
  void makeCurrent();

  // Reads w x h RGBA8 pixels of the framebuffer bound to GL_READ_FRAMEBUFFER, row 0
  // of the GL image becoming row 0 of the QImage.
  static QImage readPixelsRGBA8(int w, int h);

private:
  std::unique_ptr<QOpenGLContext> m_context;
  std::unique_ptr<QOffscreenSurface> m_surface;
  bool m_valid = false;
};
