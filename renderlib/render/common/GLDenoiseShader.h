#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

// The edge tolerances of one filter level as the denoise programs take them: the
// luminance/coverage tolerance in standard deviations, and the depth and albedo
// scales with log2(e) folded in (the programs weigh with exp2; denoise_weights.glsl).
struct DenoiseLevelUniforms
{
  float sigmaLuminance = 1.0f;
  float depthScale = 1.0f;
  float albedoScale2 = 1.0f;

  // From the tolerances: relative depth difference and chromaticity distance.
  static DenoiseLevelUniforms fromTolerances(float sigmaLuminance, float sigmaDepth, float sigmaAlbedo);
};

// The denoiser's first pass (denoise_first.frag.glsl): from the path tracer's
// running means, each pixel's guide and variances and the first filter level in one
// pass. Drawn with an FSQ into a target of the image's size with three textures:
// the colour (RGBA32F), the guide (RGBA32F) and the standard deviations (RG32F).
// Create, use and delete with the same context current.
class GLDenoiseFirstShader : public GLProgram
{
public:
  GLDenoiseFirstShader();
  ~GLDenoiseFirstShader() override;

  // "tColor" = unit 0, "tFeatures" = unit 1, the sample count and the level's
  // tolerances. Call with the program bound; the caller binds the textures.
  void setShadingUniforms(int sampleCount, const DenoiseLevelUniforms& level);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_color;
  int m_features;
  int m_sampleCount;
  int m_sigmaLuminance;
  int m_depthScale;
  int m_albedoScale2;
};

// One later level of the edge-avoiding a-trous filter (denoise_atrous.frag.glsl),
// into an RGBA32F target.
class GLDenoiseShader : public GLProgram
{
public:
  GLDenoiseShader();
  ~GLDenoiseShader() override;

  // "tColor" = unit 0 (the previous level's colour), "tGuide" = unit 1,
  // "tDeviation" = unit 2 (the first pass's), the level's tap spacing and
  // tolerances. Call with the program bound.
  void setShadingUniforms(int step, const DenoiseLevelUniforms& level);

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_color;
  int m_guide;
  int m_deviation;
  int m_step;
  int m_sigmaLuminance;
  int m_depthScale;
  int m_albedoScale2;
};
