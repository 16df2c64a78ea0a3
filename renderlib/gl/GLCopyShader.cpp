/*
 * Builds the texture-copy program on construction and caches its sampler location, which is -1 if
 * linking failed, so that GL ignores the later uniform call.
 */
#include "renderlib/gl/GLCopyShader.h"

#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

GLCopyShader::GLCopyShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(
    *this, *m_vshader, shaders::kFullScreenQuadVert, *m_fshader, shaders::kCopyFrag, "GLCopyShader");
  m_texture = uniformLocation("tTexture0");
}

GLCopyShader::~GLCopyShader() = default;

void
GLCopyShader::setShadingUniforms()
{
  glUniform1i(m_texture, 0);
}
