// The a-trous denoiser on synthetic running means: what it must leave alone
// (uniform images, hard edges, converged images), what it must remove (noise of a
// young image), and that non-finite texels never reach their neighbours.
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/Framebuffer.h"
#include "renderlib/render/common/Denoiser.h"

#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int kW = 48;
constexpr int kH = 32;

// Running means of one synthetic image: per pixel XYZ + coverage, and the features
// (albedo chromaticity x, y and depth, each times coverage; mean of Y^2).
struct Means
{
  std::vector<float> color = std::vector<float>(kW * kH * 4, 0.0f);
  std::vector<float> features = std::vector<float>(kW * kH * 4, 0.0f);

  float* c(int x, int y) { return &color[4 * (y * kW + x)]; }
  float* f(int x, int y) { return &features[4 * (y * kW + x)]; }

  // A fully covered pixel of luminance Y (grey XYZ), its albedo and depth, whose
  // samples had the given standard deviation of Y.
  void set(int x, int y, float lum, float depth, float chromaX, float chromaY, float sampleStdDev)
  {
    float* cp = c(x, y);
    cp[0] = lum;
    cp[1] = lum;
    cp[2] = lum;
    cp[3] = 1.0f;
    float* fp = f(x, y);
    fp[0] = chromaX;
    fp[1] = chromaY;
    fp[2] = depth;
    fp[3] = lum * lum + sampleStdDev * sampleStdDev;
  }
};

class DenoiserTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    denoiser.createPrograms();
    denoiser.resize(kW, kH);
    color = std::make_unique<Framebuffer>(kW, kH, GL_RGBA32F);
    features = std::make_unique<Framebuffer>(kW, kH, GL_RGBA32F);
  }
  void TearDown() override
  {
    if (gl.isValid()) {
      color.reset();
      features.reset();
      denoiser.release();
    }
  }

  static void upload(GLuint texture, const std::vector<float>& v)
  {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, v.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Denoised colour of the means after sampleCount iterations.
  std::vector<float> run(const Means& m, int sampleCount, const NoiseReductionParams& params = {})
  {
    upload(color->colorTextureId(), m.color);
    upload(features->colorTextureId(), m.features);
    Denoiser::Inputs in;
    in.color = color->colorTextureId();
    in.features = features->colorTextureId();
    in.sampleCount = sampleCount;
    const GLuint out = denoiser.run(in, params);
    std::vector<float> result(kW * kH * 4, -1.0f);
    glBindTexture(GL_TEXTURE_2D, out);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, result.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return result;
  }

  GlTestContext gl;
  Denoiser denoiser;
  std::unique_ptr<Framebuffer> color;
  std::unique_ptr<Framebuffer> features;
};

float
at(const std::vector<float>& v, int x, int y, int k = 1)
{
  return v[4 * (y * kW + x) + k];
}

// Root-mean-square difference of the luminance of two images.
double
rmsLuminance(const std::vector<float>& a, const std::vector<float>& b)
{
  double s = 0.0;
  for (int i = 0; i < kW * kH; ++i) {
    const double d = a[4 * i + 1] - b[4 * i + 1];
    s += d * d;
  }
  return std::sqrt(s / (kW * kH));
}

TEST(DenoiserLevels, FallAsIterationsAccumulate)
{
  NoiseReductionParams p;
  p.levels = 5;
  p.fullStrengthIterations = 16;
  // The last level stays beyond the doublings' count, up to lastLevelIterations.
  p.lastLevelIterations = 1000;
  const struct
  {
    int samples;
    int levels;
  } cases[] = { { 0, 0 },   { 1, 5 },   { 16, 5 },   { 17, 4 },   { 32, 4 },
                { 33, 3 },  { 64, 3 },  { 65, 2 },   { 128, 2 },  { 129, 1 },
                { 256, 1 }, { 257, 1 }, { 1000, 1 }, { 1001, 0 }, { 1 << 30, 0 } };
  for (const auto& c : cases) {
    EXPECT_EQ(Denoiser::levelsFor(c.samples, p), c.levels) << c.samples << " samples";
  }
  NoiseReductionParams off;
  off.enabled = false;
  EXPECT_EQ(Denoiser::levelsFor(1, off), 0);
  NoiseReductionParams silly;
  silly.levels = 1000;
  silly.fullStrengthIterations = -3;
  EXPECT_EQ(Denoiser::levelsFor(1, silly), 10);
}

TEST_F(DenoiserTest, UniformImagePassesThroughExactly)
{
  // The first pass alone, and later levels ending in either ping-pong target.
  for (int levels : { 1, 2, 3, 4 }) {
    NoiseReductionParams p;
    p.levels = levels;
    p.fullStrengthIterations = 1000;
    Means m;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        m.set(x, y, 0.37f, 0.8f, 0.31f, 0.33f, 0.5f);
        m.c(x, y)[2] = 0.43f;
      }
    }
    const std::vector<float> out = run(m, 8, p);
    ASSERT_EQ(denoiser.lastLevels(), levels);
    EXPECT_EQ(out, m.color) << levels << " levels";
  }
  for (int samples : { 1, 8, 100 }) {
    Means m;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        m.set(x, y, 0.37f, 0.8f, 0.31f, 0.33f, 0.5f);
        m.c(x, y)[0] = 0.21f; // not grey: every component kept
        m.c(x, y)[3] = 0.6f;
      }
    }
    const std::vector<float> out = run(m, samples);
    ASSERT_GT(denoiser.lastLevels(), 0);
    EXPECT_EQ(out, m.color) << samples << " samples";
  }
}

TEST_F(DenoiserTest, HardEdgeStaysSharpAcrossDepthOrAlbedoSteps)
{
  // Two flat halves whose samples were very noisy, so luminance alone would let
  // the filter average across the edge; a depth or albedo step must stop it.
  const struct
  {
    const char* name;
    float depthRight;
    float chromaRight;
    bool sharp;
  } cases[] = { { "depth step", 2.0f, 0.31f, true },
                { "albedo step", 0.8f, 0.6f, true },
                { "neither (the filter does average across)", 0.8f, 0.31f, false } };
  for (const auto& c : cases) {
    Means m;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool right = x >= kW / 2;
        m.set(
          x, y, right ? 0.8f : 0.2f, right ? c.depthRight : 0.8f, right ? c.chromaRight : 0.31f, 0.33f, 2.0f);
      }
    }
    const std::vector<float> out = run(m, 4);
    float worst = 0.0f;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        worst = std::max(worst, std::fabs(at(out, x, y) - m.c(x, y)[1]));
      }
    }
    if (c.sharp) {
      EXPECT_LT(worst, 1e-3f) << c.name;
    } else {
      EXPECT_GT(worst, 0.05f) << c.name;
    }
  }
}

TEST_F(DenoiserTest, NonFiniteTexelsNeverSpread)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  Means m;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      m.set(x, y, 0.5f + noise(rng), 0.8f, 0.31f, 0.33f, 0.2f);
    }
  }
  m.c(10, 10)[1] = nan;
  m.c(20, 12)[0] = inf;
  m.c(30, 20)[3] = -inf;
  m.f(40, 5)[2] = nan; // a broken depth
  m.f(5, 25)[3] = inf; // a broken second moment
  m.c(0, 0)[1] = nan;  // at the border
  // Finite but absurd: their squares overflow a float, which must not turn the
  // variance estimate of their neighbours into NaN.
  m.c(25, 28)[1] = 1e25f;
  m.f(35, 28)[3] = 3e38f;
  for (int samples : { 1, 8 }) {
    const std::vector<float> out = run(m, samples);
    ASSERT_GT(denoiser.lastLevels(), 0);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << "component " << i % 4 << " of pixel " << (i / 4) % kW << ", "
                                         << (i / 4) / kW << " at " << samples << " samples";
    }
    // A broken pixel is filled from its neighbours, not left dark or bright; so is
    // one whose values are finite but absurd.
    EXPECT_NEAR(at(out, 10, 10), 0.5f, 0.1f);
    EXPECT_NEAR(at(out, 20, 12, 0), 0.5f, 0.1f);
    EXPECT_NEAR(at(out, 30, 20, 3), 1.0f, 0.1f);
    EXPECT_NEAR(at(out, 25, 28), 0.5f, 0.1f);
    EXPECT_NEAR(at(out, 35, 28), 0.5f, 0.1f);
  }
}

TEST_F(DenoiserTest, RemovesYoungNoiseAndLeavesConvergedImagesAlone)
{
  // A smooth ramp with a bright disc, estimated with per-sample noise of standard
  // deviation 0.3: the mean after N samples is off by 0.3 / sqrt(N).
  auto truth = [](int x, int y) {
    const float dx = x - 30.0f, dy = y - 14.0f;
    return 0.2f + 0.005f * x + ((dx * dx + dy * dy < 49.0f) ? 0.4f : 0.0f);
  };
  std::mt19937 rng(11);
  const float sampleStdDev = 0.3f;
  for (int samples : { 4, 1024 }) {
    std::normal_distribution<float> noise(0.0f, sampleStdDev / std::sqrt(float(samples)));
    Means m, exact;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        m.set(x, y, truth(x, y) + noise(rng), 0.8f, 0.31f, 0.33f, sampleStdDev);
        exact.set(x, y, truth(x, y), 0.8f, 0.31f, 0.33f, 0.0f);
      }
    }
    // All levels even at 1024 samples: the variance alone must keep the converged
    // image (by default fewer levels run by then).
    NoiseReductionParams allLevels;
    allLevels.fullStrengthIterations = 4096;
    const std::vector<float> out = run(m, samples, allLevels);
    ASSERT_EQ(denoiser.lastLevels(), allLevels.levels);
    const double rawError = rmsLuminance(m.color, exact.color);
    const double denoisedError = rmsLuminance(out, exact.color);
    const double change = rmsLuminance(out, m.color);
    if (samples == 4) {
      EXPECT_LT(denoisedError, 0.5 * rawError) << "young noise is removed";
    } else {
      // Converged: the filter changes the image by less than its own noise, and
      // does not make it worse.
      EXPECT_LT(change, rawError) << samples;
      EXPECT_LE(denoisedError, rawError * 1.05) << samples;
    }
  }
}

TEST_F(DenoiserTest, ReturnsTheInputWhenNothingRuns)
{
  Means m;
  m.set(3, 3, 0.5f, 0.8f, 0.3f, 0.3f, 0.1f);
  upload(color->colorTextureId(), m.color);
  upload(features->colorTextureId(), m.features);
  Denoiser::Inputs in;
  in.color = color->colorTextureId();
  in.features = features->colorTextureId();
  in.sampleCount = 8;
  NoiseReductionParams off;
  off.enabled = false;
  EXPECT_EQ(denoiser.run(in, off), in.color);
  EXPECT_EQ(denoiser.lastLevels(), 0);

  // Inputs of another size than the targets are not filtered.
  Framebuffer other(kW + 1, kH, GL_RGBA32F);
  in.color = other.colorTextureId();
  EXPECT_EQ(denoiser.run(in, {}), other.colorTextureId());

  Denoiser unbuilt;
  in.color = color->colorTextureId();
  EXPECT_EQ(unbuilt.run(in, {}), in.color);
}

} // namespace
