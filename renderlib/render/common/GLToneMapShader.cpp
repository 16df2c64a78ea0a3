#include "renderlib/render/common/GLToneMapShader.h"

#include "renderlib/gl/ShaderBuild.h"

namespace {
const char* const kToneMapFragmentSource = R"(#version 330 core
uniform float gInvExposure;
uniform sampler2D tTexture0;
in vec2 vUv;
out vec4 out_FragColor;

vec3 XYZtoRGB(vec3 xyz)
{
  return vec3(3.240479 * xyz.x - 1.537150 * xyz.y - 0.498535 * xyz.z,
              -0.969256 * xyz.x + 1.875991 * xyz.y + 0.041556 * xyz.z,
              0.055648 * xyz.x - 0.204043 * xyz.y + 1.057311 * xyz.z);
}

void main()
{
  vec4 pixelColor = texture(tTexture0, vUv);
  pixelColor.rgb = XYZtoRGB(pixelColor.rgb);
  pixelColor.rgb = 1.0 - exp(-pixelColor.rgb * gInvExposure);
  out_FragColor = clamp(pixelColor, 0.0, 1.0);
}
)";
} // namespace

GLToneMapShader::GLToneMapShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(
    *this, *m_vshader, kFullScreenQuadVertexSource, *m_fshader, kToneMapFragmentSource, "GLToneMapShader");
  m_texture = uniformLocation("tTexture0");
  m_invExposure = uniformLocation("gInvExposure");
}

GLToneMapShader::~GLToneMapShader() = default;

void
GLToneMapShader::setShadingUniforms(float invExposure)
{
  glUniform1i(m_texture, 0);
  glUniform1f(m_invExposure, invExposure);
}
