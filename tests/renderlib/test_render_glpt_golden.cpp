#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

// Golden image of one small reference scene. After an intended change of the
// rendered result, re-bless with scripts/bless_golden.sh (it reruns this test with
// BRIGHTFOLD_BLESS=1, which writes the PNG instead of comparing).
namespace {

const char* const kGolden = BRIGHTFOLD_SOURCE_DIR "/tests/data/golden/pt_reference.png";
constexpr int kSize = 48;
constexpr int kIterations = 48;

// Two spheres, the smaller glossy; default lights, mixed shading.
void
referenceScene(PathTraceRig& rig)
{
  rig.scene.diffuse[0] = glm::vec3(0.9f, 0.4f, 0.2f);
  rig.scene.diffuse[1] = glm::vec3(0.2f, 0.6f, 1.0f);
  rig.scene.specular[1] = glm::vec3(0.5f);
  rig.scene.glossiness[1] = 20.0f;
  rig.scene.enabled[1] = true;
  rig.camera.m_exposure = 0.5f;
  // The path tracer's own image: the denoiser has tests of its own.
  rig.settings.noiseReduction = false;
  rig.camera.OrbitByAngles(25.0f, 30.0f);
  rig.camera.Update();
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty | RenderParamsDirty | CameraDirty);
}

// Asymmetric on purpose, so a flipped or mirrored image cannot pass.
std::shared_ptr<ImageXYZC>
referenceVolume()
{
  return makeTestVolume(24, 24, 24, 2, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    const glm::vec3 centre = c == 0 ? glm::vec3(9.0f, 9.0f, 12.0f) : glm::vec3(18.0f, 17.0f, 12.0f);
    const float d = glm::length(glm::vec3(x, y, z) - centre);
    const float edge = c == 0 ? 7.0f : 4.0f;
    const float t = std::min(1.0f, std::max(0.0f, edge - d + 0.5f));
    return static_cast<uint16_t>(20000.0f * t * (c + 1));
  });
}

// Root-mean-square and mean of the per-component difference, in 8-bit levels.
std::pair<double, double>
difference(const QImage& a, const QImage& b)
{
  double sq = 0.0, sum = 0.0;
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d[3] = { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) };
      for (int v : d) {
        sq += v * v;
        sum += v;
        ++n;
      }
    }
  }
  return { std::sqrt(sq / n), sum / n };
}

TEST(RenderGLPTGolden, ReferenceSceneMatchesWithinMonteCarloNoise)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  auto volume = referenceVolume();
  PathTraceRig rig(volume, kSize, kSize);
  referenceScene(rig);
  rig.frame(kIterations);
  const QImage image = rig.renderer->readImage().convertToFormat(QImage::Format_RGB32);

  if (std::getenv("BRIGHTFOLD_BLESS")) {
    ASSERT_TRUE(image.save(kGolden, "PNG")) << kGolden;
    GTEST_SKIP() << "blessed " << kGolden;
  }
  const QImage golden = QImage(kGolden).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(golden.isNull()) << "missing " << kGolden << " (run scripts/bless_golden.sh)";
  ASSERT_EQ(golden.size(), image.size());

  // The noise of one such estimate: two independent renders (other random
  // sequences, same scene) differ by about sqrt(2) times it.
  // Another series of random numbers makes the second render independent of the
  // first (sharing them would understate the noise).
  PathTraceOptions otherSeries;
  otherSeries.sampleSeries = 1;
  PathTraceRig other(volume, kSize, kSize, true, otherSeries);
  referenceScene(other);
  other.frame(kIterations);
  const QImage independent = other.renderer->readImage().convertToFormat(QImage::Format_RGB32);
  const auto [noiseRms, noiseMean] = difference(image, independent);
  (void)noiseMean;

  const auto [rms, mean] = difference(image, golden);
  // Identical on the driver that blessed it; elsewhere no further off than an
  // independent estimate, and without a brightness shift.
  EXPECT_LE(rms, 1.5 * noiseRms + 1.0) << "noise rms " << noiseRms;
  EXPECT_LE(std::fabs(mean), 0.25 * noiseRms + 1.0) << "noise rms " << noiseRms;
  // The scene is not empty: a broken renderer cannot pass by drawing black.
  EXPECT_GT(noiseRms, 0.0);
  long lit = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      lit += qGray(golden.pixel(x, y)) > 20;
    }
  }
  EXPECT_GT(lit, kSize * kSize / 10);
}

} // namespace
