#pragma once

#include "renderlib/gl/Gl.h"

#include <QOpenGLShader>
#include <QOpenGLShaderProgram>

// Copies texture unit 0 into the bound framebuffer (drawn with an FSQ). Owned by a
// renderer and deleted with its context current.
class GLCopyShader : public QOpenGLShaderProgram
{
public:
  GLCopyShader();
  ~GLCopyShader() override;

  // "tTexture0" = texture unit 0. Call with the program bound.
  void setShadingUniforms();

private:
  QOpenGLShader* m_vshader;
  QOpenGLShader* m_fshader;
  int m_texture;
};
