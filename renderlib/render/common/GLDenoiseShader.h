#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

// The denoiser's first pass (denoise_guide.frag.glsl): from the path tracer's
// running means, the safe colour, the per-pixel guide (depth, albedo
// chromaticity) and the variances of the mean luminance and coverage. Drawn with an
// FSQ into a target of three RGBA32F textures of the image's size.
// Create, use and delete with the same context current.
class GLDenoiseGuideShader : public GLProgram
{
public:
  GLDenoiseGuideShader();
  ~GLDenoiseGuideShader() override;

  // "tColor" = unit 0, "tFeatures" = unit 1, "uSampleCount". Call with the program
  // bound; the caller binds the textures.
  void setShadingUniforms(int sampleCount);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_color;
  int m_features;
  int m_sampleCount;
};

// One level of the edge-avoiding a-trous filter (denoise_atrous.frag.glsl).
class GLDenoiseShader : public GLProgram
{
public:
  GLDenoiseShader();
  ~GLDenoiseShader() override;

  // "tColor" = unit 0, "tGuide" = unit 1, "tVariance" = unit 2, the level's tap
  // spacing and the three
  // edge tolerances. Call with the program bound.
  void setShadingUniforms(int step, float sigmaLuminance, float sigmaDepth, float sigmaAlbedo);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_color;
  int m_guide;
  int m_variance;
  int m_step;
  int m_sigmaLuminance;
  int m_sigmaDepth;
  int m_sigmaAlbedo;
};
