/*
 * Builds the two denoiser programs and sends them their uniforms. Each constructor builds its
 * program and then looks up the uniform locations, which exist only once it is linked. The
 * setShadingUniforms() methods write to whichever program is current, so bind() comes first, and
 * their fixed texture units have to agree with the bindings made in Denoiser::run().
 */
#include "renderlib/render/common/GLDenoiseShader.h"

#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

#include <cmath>

DenoiseLevelUniforms
DenoiseLevelUniforms::fromTolerances(float sigmaLuminance, float sigmaDepth, float sigmaAlbedo)
{
  // exp(-x^2) = exp2(-(x sqrt(log2 e))^2) for the squared depth and albedo terms
  // (the albedo's squared scale directly: its distance is never taken as a root).
  const float rootLog2E = std::sqrt(1.4426950f);
  DenoiseLevelUniforms u;
  u.sigmaLuminance = sigmaLuminance;
  // With sigmaDepth 0.5 the scale is 1.2011 / 0.5 = 2.402; a depth difference of 0.5 then becomes
  // 1.2011, whose square 1.4427 gives exp2(-1.4427) = 0.368 = exp(-1). Both divisors must be
  // nonzero, which Denoiser::run() ensures by replacing unusable tolerances with defaults.
  u.depthScale = rootLog2E / sigmaDepth;
  u.albedoScale2 = 1.4426950f / (sigmaAlbedo * sigmaAlbedo);
  return u;
}

GLDenoiseFirstShader::GLDenoiseFirstShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(*this,
                     *m_vshader,
                     shaders::kFullScreenQuadVert,
                     *m_fshader,
                     shaders::kDenoiseFirstFrag,
                     "GLDenoiseFirstShader");
  m_color = uniformLocation("tColor");
  m_features = uniformLocation("tFeatures");
  m_sampleCount = uniformLocation("uSampleCount");
  m_sigmaLuminance = uniformLocation("uSigmaLuminance");
  m_depthScale = uniformLocation("uDepthScale");
  m_albedoScale2 = uniformLocation("uAlbedoScale2");
}

GLDenoiseFirstShader::~GLDenoiseFirstShader() = default;

void
GLDenoiseFirstShader::setShadingUniforms(int sampleCount, const DenoiseLevelUniforms& level)
{
  // Unit 0 holds the running mean's colour and unit 1 its features, as Denoiser::run() binds them.
  glUniform1i(m_color, 0);
  glUniform1i(m_features, 1);
  glUniform1f(m_sampleCount, static_cast<float>(sampleCount));
  glUniform1f(m_sigmaLuminance, level.sigmaLuminance);
  glUniform1f(m_depthScale, level.depthScale);
  glUniform1f(m_albedoScale2, level.albedoScale2);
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
  m_deviation = uniformLocation("tDeviation");
  m_step = uniformLocation("uStep");
  m_sigmaLuminance = uniformLocation("uSigmaLuminance");
  m_depthScale = uniformLocation("uDepthScale");
  m_albedoScale2 = uniformLocation("uAlbedoScale2");
}

GLDenoiseShader::~GLDenoiseShader() = default;

void
GLDenoiseShader::setShadingUniforms(int step, const DenoiseLevelUniforms& level)
{
  // Unit 0 changes with every level, since it holds the previous level's result; units 1 and 2
  // keep the first pass's second and third attachments throughout.
  glUniform1i(m_color, 0);
  glUniform1i(m_guide, 1);
  glUniform1i(m_deviation, 2);
  // Denoiser::run() passes 1 << level, so levels 1, 2 and 3 get steps 2, 4 and 8.
  glUniform1i(m_step, step);
  glUniform1f(m_sigmaLuminance, level.sigmaLuminance);
  glUniform1f(m_depthScale, level.depthScale);
  glUniform1f(m_albedoScale2, level.albedoScale2);
}
