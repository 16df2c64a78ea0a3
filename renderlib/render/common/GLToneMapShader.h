#pragma once

#include "renderlib/gl/Gl.h"

#include <QOpenGLShader>
#include <QOpenGLShaderProgram>

// Turns the XYZ running mean on texture unit 0 into display RGB:
// 1 - exp(-rgb * gain), every component (alpha too) clamped to [0, 1].
class GLToneMapShader : public QOpenGLShaderProgram
{
public:
  GLToneMapShader();
  ~GLToneMapShader() override;

  // "tTexture0" = unit 0, "gInvExposure" = the gain. Call with the program bound.
  void setShadingUniforms(float invExposure);

private:
  QOpenGLShader* m_vshader;
  QOpenGLShader* m_fshader;
  int m_texture;
  int m_invExposure;
};
