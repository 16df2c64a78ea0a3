// Pixels that only some samples hit: a young image of sparse material shows as
// bright on average as the converged one, raw and denoised. The running mean
// averages a sample that found nothing as black, so its colour already carries the
// coverage; shown times the coverage once more, a pixel hit by 1 of 4 samples came
// out at 1/16 of its light instead of 1/4, and the denoiser, which spreads coverage
// over the neighbours, made a young sparse image about half as bright as the
// converged one.
#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <QImage>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr int kSize = 40;

// Isolated bright voxels (2 % of a 28^3 box) glowing in one constant colour
// (emission only, no diffuse light): every pixel's ray crosses a few of them, so a
// part of its samples hit and the rest find nothing.
std::shared_ptr<ImageXYZC>
sparseDots()
{
  constexpr uint32_t n = 28;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<uint16_t> v(n * n * n);
  for (auto& x : v) {
    x = percent(rng) < 2 ? 60000 : 0;
  }
  return makeTestVolume(n, n, n, 1, [v](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    return v[(size_t(z) * n + y) * n + x];
  });
}

std::unique_ptr<PathTraceRig>
rig(std::shared_ptr<ImageXYZC> volume, bool noiseReduction, unsigned int series)
{
  PathTraceOptions options;
  options.sampleSeries = series;
  auto r = std::make_unique<PathTraceRig>(volume, kSize, kSize, true, options);
  r->scene.diffuse[0] = glm::vec3(0.0f);
  r->scene.specular[0] = glm::vec3(0.0f);
  r->scene.emissive[0] = glm::vec3(0.25f);
  r->camera.m_exposure = 0.5f;
  r->settings.noiseReduction = noiseReduction;
  r->settings.dirtyFlags.SetDirty(ChannelsDirty | CameraDirty | RenderParamsDirty);
  return r;
}

// Mean grey level of the image as shown.
double
meanBrightness(const QImage& image)
{
  double sum = 0.0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      sum += qGray(image.pixel(x, y));
    }
  }
  return sum / (double(image.width()) * image.height());
}

TEST(RenderGLPTPartialCoverage, YoungSparseImageIsAsBrightAsTheConvergedOne)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  auto volume = sparseDots();
  // Converged, from another series of random numbers than the young images.
  auto reference = rig(volume, false, 1);
  reference->frame(512);
  const double converged = meanBrightness(reference->renderer->readImage());
  ASSERT_GT(converged, 4.0) << "the fixture shows nothing";

  // The tone map's curve makes a noisy young mean a few per cent dimmer than the
  // converged one (a single sample saturates where the mean does not): raw within
  // 10 %. Denoised within 10 % once 16 samples have come in; at 4 the wider levels
  // still average a lit pixel with background that takes none of its light (about
  // 16 % lost here), hence 20 %. Shown times its coverage again, the denoised
  // image came out at 56 % (4) and 70 % (16) and the raw one at 125 % (4).
  const struct
  {
    int iterations;
    bool denoised;
    double lowest;
  } cases[] = { { 4, false, 0.9 }, { 4, true, 0.8 }, { 16, false, 0.9 }, { 16, true, 0.9 } };
  for (const auto& c : cases) {
    auto young = rig(volume, c.denoised, 0);
    young->frame(c.iterations);
    ASSERT_EQ(young->renderer->denoiseLevels() > 0, c.denoised);
    const double ratio = meanBrightness(young->renderer->readImage()) / converged;
    const char* kind = c.denoised ? "denoised" : "raw";
    EXPECT_GE(ratio, c.lowest) << c.iterations << " iterations, " << kind;
    EXPECT_LE(ratio, 1.1) << c.iterations << " iterations, " << kind;
  }
}

} // namespace
