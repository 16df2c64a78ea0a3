#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

// Copies texture unit 0 into the bound framebuffer (drawn with an FSQ). Owned by a
// renderer and deleted with its context current.
class GLCopyShader : public GLProgram
{
public:
  GLCopyShader();
  ~GLCopyShader() override;

  // "tTexture0" = texture unit 0. Call with the program bound.
  void setShadingUniforms();

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_texture;
};
