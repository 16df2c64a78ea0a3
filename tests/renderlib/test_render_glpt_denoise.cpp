// The path tracer with its denoiser: the film's switch shows the raw running mean
// bit for bit, a young image gets closer to the converged one, and a converged
// image is left as it is.
#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kSize = 32;

// Two overlapping spheres of different colours, lit by the default lights.
std::shared_ptr<ImageXYZC>
twoSpheres()
{
  return makeTestVolume(24, 24, 24, 2, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    const glm::vec3 centre = c == 0 ? glm::vec3(9.0f, 10.0f, 12.0f) : glm::vec3(16.0f, 14.0f, 10.0f);
    const float d = glm::length(glm::vec3(x, y, z) - centre);
    const float t = std::min(1.0f, std::max(0.0f, 6.5f - d));
    return static_cast<uint16_t>(30000.0f * t);
  });
}

std::unique_ptr<PathTraceRig>
rig(std::shared_ptr<ImageXYZC> volume, bool noiseReduction, unsigned int series = 0)
{
  PathTraceOptions options;
  options.sampleSeries = series;
  auto r = std::make_unique<PathTraceRig>(volume, kSize, kSize, true, options);
  r->scene.diffuse[0] = glm::vec3(0.9f, 0.3f, 0.2f);
  r->scene.diffuse[1] = glm::vec3(0.2f, 0.5f, 0.9f);
  r->scene.enabled[1] = true;
  r->camera.m_exposure = 0.5f;
  r->camera.OrbitByAngles(20.0f, 30.0f);
  r->camera.Update();
  r->settings.noiseReduction = noiseReduction;
  r->settings.dirtyFlags.SetDirty(ChannelsDirty | CameraDirty);
  return r;
}

// Root-mean-square difference of two images in 8-bit levels, over all components.
double
rms(const QImage& a, const QImage& b)
{
  double s = 0.0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d[3] = { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) };
      for (int v : d) {
        s += v * v;
      }
    }
  }
  return std::sqrt(s / (3.0 * a.width() * a.height()));
}

class RenderGLPTDenoise : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  GlTestContext gl;
};

TEST_F(RenderGLPTDenoise, SwitchedOffShowsTheRawRunningMeanBitForBit)
{
  auto volume = twoSpheres();
  auto on = rig(volume, true);
  auto off = rig(volume, false);
  on->frame(4);
  off->frame(4);
  EXPECT_EQ(on->renderer->denoiseLevels(), NoiseReductionParams().levels);
  EXPECT_EQ(off->renderer->denoiseLevels(), 0);
  // The accumulation is never filtered: both hold the same running mean.
  EXPECT_EQ(on->accumulation(), off->accumulation());
  const QImage raw = off->renderer->readImage();
  const QImage denoised = on->renderer->readImage();
  EXPECT_GT(rms(raw, denoised), 0.5) << "the denoiser changed nothing";

  // Off again: the raw image, identical to the renderer that never denoised.
  on->settings.noiseReduction = false;
  on->frame(0);
  EXPECT_EQ(on->renderer->denoiseLevels(), 0);
  EXPECT_EQ(on->renderer->readImage(), raw);
  // And on: the denoised image again, from the unchanged running mean.
  on->settings.noiseReduction = true;
  on->frame(0);
  EXPECT_EQ(on->renderer->readImage(), denoised);
}

TEST_F(RenderGLPTDenoise, YoungImageComesCloserAndConvergedImageStaysRaw)
{
  auto volume = twoSpheres();
  // The converged image, from another series of random numbers than the others.
  auto reference = rig(volume, false, 1);
  reference->frame(1024);
  const QImage truth = reference->renderer->readImage();

  auto on = rig(volume, true);
  auto off = rig(volume, false);
  on->frame(8);
  off->frame(8);
  const double rawError = rms(off->renderer->readImage(), truth);
  const double denoisedError = rms(on->renderer->readImage(), truth);
  EXPECT_LT(denoisedError, 0.7 * rawError) << "raw " << rawError << ", denoised " << denoisedError;

  // 1024 iterations: denoised and raw agree within a fraction of what either
  // differs from an independent converged image.
  on->frame(1016);
  off->frame(1016);
  ASSERT_EQ(on->settings.iterationCount, 1024);
  const QImage raw = off->renderer->readImage();
  const QImage denoised = on->renderer->readImage();
  const double noise = rms(raw, truth);
  EXPECT_LT(rms(raw, denoised), 0.75 * noise + 0.25) << "noise of the converged image " << noise;
}

} // namespace
