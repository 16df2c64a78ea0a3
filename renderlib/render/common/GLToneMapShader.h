#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

// Turns the XYZ running mean on texture unit 0 into display RGB:
// 1 - exp(-rgb * gain), every component (alpha too) clamped to [0, 1].
class GLToneMapShader : public GLProgram
{
public:
  GLToneMapShader();
  ~GLToneMapShader() override;

  // "tTexture0" = unit 0, "gInvExposure" = the gain. Call with the program bound.
  void setShadingUniforms(float invExposure);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_texture;
  int m_invExposure;
};
