#include "renderlib/gl/GLCopyShader.h"

#include "renderlib/gl/ShaderBuild.h"

namespace {
const char* const kCopyFragmentSource = R"(#version 330 core
in vec2 vUv;
uniform sampler2D tTexture0;
out vec4 out_FragColor;
void main()
{
  out_FragColor = texture(tTexture0, vUv);
}
)";
} // namespace

GLCopyShader::GLCopyShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(
    *this, *m_vshader, kFullScreenQuadVertexSource, *m_fshader, kCopyFragmentSource, "GLCopyShader");
  m_texture = uniformLocation("tTexture0");
}

GLCopyShader::~GLCopyShader() = default;

void
GLCopyShader::setShadingUniforms()
{
  glUniform1i(m_texture, 0);
}
