#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLObject.h"

#include "renderlib/render/IRenderWindow.h"

#include <memory>

class FSQ;
class Framebuffer;
class GLDenoiseFirstShader;
class GLDenoiseShader;

// Edge-avoiding a-trous denoiser for a progressive renderer's running mean, run on
// the GPU after accumulation and before the tone map.
//
// Guides. The march writes, beside each sample, the first scattering point's
// depth, the albedo there and the squared luminance, all folded into running means
// like the colour (cheap: values the sample has anyway, one more render target).
//   - The luminance variance of each pixel's mean is the main edge stop: taps that
//     differ by more than a few standard deviations are detail, not noise. It is
//     also what makes the strength fall as iterations accumulate, since the
//     variance of the mean falls as 1/N: a converged image is left as it is.
//   - Depth keeps silhouettes (a structure in front of another or of the empty
//     background) from bleeding into each other.
//   - Albedo chromaticity keeps differently coloured channels apart where they touch
//     at the same depth and brightness.
//   The first pass derives the guide and variances from the 3 x 3 neighbourhood and
//   runs the first level on the same texels (no pass of its own for the guide); the
//   later levels skip the centre tap, whose difference is 0.
//   Normals are not used: in a volume the gradient at a stochastic scattering
//   point is dominated by the data's own noise for the first tens of iterations,
//   and the shading differences a normal would protect already show in luminance,
//   which the variance term guards.
//
// Contract: owned by one renderer and used on its thread. Construction makes no GL
// call; every other call except abandon() runs with the renderer's context current.
class Denoiser
{
public:
  // What the filter reads for one run. The textures hold running means over
  // sampleCount iterations: color XYZ and coverage, features (albedo chromaticity x
  // and y, depth; each times the hit indicator) and the squared luminance in w.
  struct Inputs
  {
    GLuint color = 0;
    GLuint features = 0;
    int sampleCount = 0;
  };

  Denoiser();
  ~Denoiser();
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;

  // Builds the programs and their quad, unless already built.
  void createPrograms();
  bool hasPrograms() const { return m_firstShader != nullptr; }

  // Targets for width x height (the first pass's colour, guide and standard
  // deviations; two ping-pong colours for the later levels); 0 x 0 releases them.
  // Leaves the last new target bound: the caller restores its own.
  void resize(unsigned int width, unsigned int height);

  // The number of levels that run after sampleCount iterations (0: none).
  static int levelsFor(int sampleCount, const NoiseReductionParams& params);

  // Filters the inputs and returns the texture that holds the result (XYZ and
  // coverage, the inputs' size), or inputs.color unchanged when no level runs or
  // the denoiser has no programs or targets of the inputs' size. Leaves depth
  // testing and blending off, its own target bound and the viewport at its size;
  // texture units 0 to 2 are left with no texture and no sampler bound. With timed,
  // the GPU time of the first pass (guide and first level) and of the later levels
  // is measured (waiting for the GPU after each).
  GLuint run(const Inputs& inputs, const NoiseReductionParams& params, bool timed = false);
  // Records that a frame was shown without the denoiser (lastLevels() 0).
  void skip() { m_lastLevels = 0; }

  // Levels the last run() applied (0 when it returned the input or was skipped).
  int lastLevels() const { return m_lastLevels; }
  // GPU milliseconds of the last timed run's first pass and later levels.
  float lastFirstPassMs() const { return m_lastFirstPassMs; }
  float lastLaterLevelsMs() const { return m_lastLaterLevelsMs; }
  unsigned int width() const { return m_width; }
  unsigned int height() const { return m_height; }

  // Deletes programs, quad and targets (context current).
  void release();
  // Forgets every GL name without a GL call, for an owner destroyed while its
  // context is not current; that context frees them when it is destroyed.
  void abandon();

private:
  std::unique_ptr<GLDenoiseFirstShader> m_firstShader;
  std::unique_ptr<GLDenoiseShader> m_filterShader;
  std::unique_ptr<FSQ> m_quad;
  // Nearest texel, clamped to the edge, whatever the textures' own parameters: the
  // programs read every input through it with textureLod.
  GLSampler m_sampler;
  std::unique_ptr<Framebuffer> m_first;
  std::unique_ptr<Framebuffer> m_ping;
  std::unique_ptr<Framebuffer> m_pong;
  unsigned int m_width = 0;
  unsigned int m_height = 0;
  int m_lastLevels = 0;
  float m_lastFirstPassMs = 0.0f;
  float m_lastLaterLevelsMs = 0.0f;
};
