#include "renderlib/render/common/GLDenoiseShader.h"

#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

GLDenoiseGuideShader::GLDenoiseGuideShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(*this,
                     *m_vshader,
                     shaders::kFullScreenQuadVert,
                     *m_fshader,
                     shaders::kDenoiseGuideFrag,
                     "GLDenoiseGuideShader");
  m_color = uniformLocation("tColor");
  m_features = uniformLocation("tFeatures");
  m_sampleCount = uniformLocation("uSampleCount");
}

GLDenoiseGuideShader::~GLDenoiseGuideShader() = default;

void
GLDenoiseGuideShader::setShadingUniforms(int sampleCount)
{
  glUniform1i(m_color, 0);
  glUniform1i(m_features, 1);
  glUniform1f(m_sampleCount, static_cast<float>(sampleCount));
}

GLDenoiseShader::GLDenoiseShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(*this,
                     *m_vshader,
                     shaders::kFullScreenQuadVert,
                     *m_fshader,
                     shaders::kDenoiseAtrousFrag,
                     "GLDenoiseShader");
  m_color = uniformLocation("tColor");
  m_guide = uniformLocation("tGuide");
  m_variance = uniformLocation("tVariance");
  m_step = uniformLocation("uStep");
  m_sigmaLuminance = uniformLocation("uSigmaLuminance");
  m_sigmaDepth = uniformLocation("uSigmaDepth");
  m_sigmaAlbedo = uniformLocation("uSigmaAlbedo");
}

GLDenoiseShader::~GLDenoiseShader() = default;

void
GLDenoiseShader::setShadingUniforms(int step, float sigmaLuminance, float sigmaDepth, float sigmaAlbedo)
{
  glUniform1i(m_color, 0);
  glUniform1i(m_guide, 1);
  glUniform1i(m_variance, 2);
  glUniform1i(m_step, step);
  glUniform1f(m_sigmaLuminance, sigmaLuminance);
  glUniform1f(m_sigmaDepth, sigmaDepth);
  glUniform1f(m_sigmaAlbedo, sigmaAlbedo);
}
