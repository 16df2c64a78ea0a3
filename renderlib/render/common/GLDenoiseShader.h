#pragma once

#include "renderlib/gl/Gl.h"

#include <QOpenGLShader>
#include <QOpenGLShaderProgram>

// The denoiser's first pass (denoise_guide.frag.glsl): the per-pixel guide (depth,
// albedo chromaticity, variance of the mean luminance) from the path tracer's
// running means. Drawn with an FSQ into an RGBA32F target of the image's size.
// Create, use and delete with the same context current.
class GLDenoiseGuideShader : public QOpenGLShaderProgram
{
public:
  GLDenoiseGuideShader();
  ~GLDenoiseGuideShader() override;

  // "tColor" = unit 0, "tFeatures" = unit 1, "uSampleCount". Call with the program
  // bound; the caller binds the textures.
  void setShadingUniforms(int sampleCount);

private:
  QOpenGLShader* m_vshader;
  QOpenGLShader* m_fshader;
  int m_color;
  int m_features;
  int m_sampleCount;
};

// One level of the edge-avoiding a-trous filter (denoise_atrous.frag.glsl).
class GLDenoiseShader : public QOpenGLShaderProgram
{
public:
  GLDenoiseShader();
  ~GLDenoiseShader() override;

  // "tColor" = unit 0, "tGuide" = unit 1, the level's tap spacing and the three
  // edge tolerances. Call with the program bound.
  void setShadingUniforms(int step, float sigmaLuminance, float sigmaDepth, float sigmaAlbedo);

private:
  QOpenGLShader* m_vshader;
  QOpenGLShader* m_fshader;
  int m_color;
  int m_guide;
  int m_step;
  int m_sigmaLuminance;
  int m_sigmaDepth;
  int m_sigmaAlbedo;
};
