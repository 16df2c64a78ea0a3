/*
 * Builds the tone-mapping program and looks up its uniform locations once, so setting uniforms
 * later needs no lookup by name.
 */
#include "renderlib/render/common/GLToneMapShader.h"

#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

GLToneMapShader::GLToneMapShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(
    *this, *m_vshader, shaders::kFullScreenQuadVert, *m_fshader, shaders::kToneMapFrag, "GLToneMapShader");
  // Uniform locations exist only in a linked program, so these lookups must follow the build.
  m_texture = uniformLocation("tTexture0");
  m_invExposure = uniformLocation("gInvExposure");
}

GLToneMapShader::~GLToneMapShader() = default;

void
GLToneMapShader::setShadingUniforms(float invExposure)
{
  // A sampler takes the texture unit's index, not a texture id.
  glUniform1i(m_texture, 0);
  glUniform1f(m_invExposure, invExposure);
}
