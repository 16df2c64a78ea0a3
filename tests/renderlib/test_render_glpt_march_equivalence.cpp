#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The marches take shortcuts that keep the expectation of their outcome: shadow
// rays start at the scattering point rather than at the light, marches read the
// volume only at candidate steps rather than at every step, and shadow rays give
// an estimate of their transmittance rather than blocked or free. Each shortcut
// must converge to the image of the march it replaces.
namespace {

constexpr int kSize = 32;
constexpr int kIterations = 256;

// A sphere in a haze of the given fraction of its intensity (one zero voxel pins
// the channel's minimum, so the haze does not normalise to 0). With the densities
// below, rays through either are blocked with a probability between 0 and 1 and
// primary rays scatter anywhere along them.
std::shared_ptr<ImageXYZC>
hazeAndSphere(float haze)
{
  return makeTestVolume(24, 24, 24, 1, [haze](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    if (x == 0 && y == 0 && z == 0) {
      return 0;
    }
    const float d =
      std::sqrt((x - 11.5f) * (x - 11.5f) + (y - 13.0f) * (y - 13.0f) + (z - 11.5f) * (z - 11.5f));
    const float sphere = std::min(1.0f, std::max(0.0f, 6.5f - d));
    return static_cast<uint16_t>(60000.0f * (haze + (1.0f - haze) * sphere));
  });
}

// A volume of three slabs along x, each more than a brick of the majorant grid
// wide: empty, faint haze and dense haze, with a sphere across the last two. Its
// bricks' bounds differ (0 in the empty slab), so marches cross bricks of every kind
// and at every angle; the sizes are not multiples of a brick.
std::shared_ptr<ImageXYZC>
slabsAndSphere()
{
  return makeTestVolume(48, 40, 36, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    const float haze = x < 16 ? 0.0f : (x < 32 ? 0.25f : 0.7f);
    const float d =
      std::sqrt((x - 30.0f) * (x - 30.0f) + (y - 21.0f) * (y - 21.0f) + (z - 17.5f) * (z - 17.5f));
    const float sphere = std::min(1.0f, std::max(0.0f, 8.5f - d));
    return static_cast<uint16_t>(60000.0f * (haze + (1.0f - haze) * sphere));
  });
}

struct Marches
{
  bool fromLight = false;
  bool everyStep = false;
  bool binaryShadows = false;
  bool globalMajorant = false;
};

struct Case
{
  std::string name;
  Marches tested;
  Marches reference;
  float opacity;
  float density;
  float stepVoxels; // primary and shadow steps
  float haze;       // of the sphere's intensity
  // Lights off and the channel emitting: a pixel reads the chance that its ray
  // scatters, which tests the primary march alone.
  bool emissionOnly = false;
  // The volume of slabsAndSphere instead of hazeAndSphere(haze).
  bool slabs = false;
  // Phase function only and the sky dark: besides the scattering point and the
  // choice of light, what varies between samples is the shadow rays to the area
  // light.
  bool areaLightPhaseOnly = false;
};

std::ostream&
operator<<(std::ostream& os, const Case& c)
{
  return os << c.name;
}

std::unique_ptr<PathTraceRig>
rig(std::shared_ptr<ImageXYZC> volume, const Case& c, const Marches& marches, bool otherSeeds)
{
  PathTraceOptions options;
  options.shadowsMarchedFromLight = marches.fromLight;
  options.everyStepMarched = marches.everyStep;
  options.binaryShadowTests = marches.binaryShadows;
  options.globalMajorant = marches.globalMajorant;
  // Another series of random numbers: an estimate independent of the others.
  options.sampleSeries = otherSeeds ? 1u : 0u;
  auto r = std::make_unique<PathTraceRig>(volume, kSize, kSize, true, options);
  r->settings.densityScale = c.density;
  r->settings.primaryStepSize = c.stepVoxels;
  r->settings.secondaryStepSize = c.stepVoxels;
  r->scene.opacity[0] = c.opacity;
  if (c.emissionOnly) {
    for (Light& light : r->scene.lighting.m_lights) {
      light.m_colorIntensity = 0.0f;
      light.m_colorTopIntensity = 0.0f;
      light.m_colorMiddleIntensity = 0.0f;
      light.m_colorBottomIntensity = 0.0f;
    }
    r->scene.emissive[0] = glm::vec3(1.0f);
  }
  if (c.areaLightPhaseOnly) {
    r->settings.shadingType = ShadingType_PhaseFunction;
    Light& sky = r->scene.lighting.m_lights[0];
    sky.m_colorTopIntensity = 0.0f;
    sky.m_colorMiddleIntensity = 0.0f;
    sky.m_colorBottomIntensity = 0.0f;
  }
  r->camera.OrbitByAngles(20.0f, 35.0f);
  r->camera.Update();
  r->settings.dirtyFlags.SetDirty(RenderParamsDirty | CameraDirty | TransferFunctionDirty | LightsDirty);
  r->frame(kIterations);
  return r;
}

// Luminance (Y of the XYZ running mean) of every pixel.
std::vector<double>
luminance(const PathTraceRig& r)
{
  const std::vector<float> acc = r.accumulation();
  std::vector<double> y;
  for (size_t i = 1; i < acc.size(); i += 4) {
    y.push_back(acc[i]);
  }
  return y;
}

// The largest difference of the two images' means over square blocks of pixels,
// in units of the block's standard error. Pixels are independent estimates, so a
// block's error is the rms of its pixels' differences between two independent
// estimates (`noiseA` and `noiseB`) over the square root of its pixel count.
// Blocks see a bias confined to one region, which an image-wide rms drowns.
double
largestBlockDeviation(const std::vector<double>& tested,
                      const std::vector<double>& reference,
                      const std::vector<double>& noiseA,
                      const std::vector<double>& noiseB,
                      int block)
{
  double largest = 0.0;
  for (int by = 0; by < kSize; by += block) {
    for (int bx = 0; bx < kSize; bx += block) {
      double difference = 0.0;
      double noise = 0.0;
      for (int y = by; y < by + block; ++y) {
        for (int x = bx; x < bx + block; ++x) {
          const size_t i = static_cast<size_t>(y) * kSize + x;
          difference += tested[i] - reference[i];
          noise += (noiseA[i] - noiseB[i]) * (noiseA[i] - noiseB[i]);
        }
      }
      const double n = static_cast<double>(block) * block;
      const double standardError = std::sqrt(noise / n) / std::sqrt(n);
      if (standardError > 0.0) {
        largest = std::max(largest, std::fabs(difference / n) / standardError);
      } else if (difference != 0.0) {
        return HUGE_VAL; // a noiseless block must match exactly
      }
    }
  }
  return largest;
}

double
mean(const std::vector<double>& v)
{
  double s = 0.0;
  for (double x : v) {
    s += x;
  }
  return s / v.size();
}

class MarchEquivalence : public ::testing::TestWithParam<Case>
{};

TEST_P(MarchEquivalence, ConvergesToTheReference)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  const Case& c = GetParam();
  auto volume = c.slabs ? slabsAndSphere() : hazeAndSphere(c.haze);
  const std::vector<double> reference = luminance(*rig(volume, c, c.reference, false));
  const std::vector<double> tested = luminance(*rig(volume, c, c.tested, false));
  const std::vector<double> testedOtherSeeds = luminance(*rig(volume, c, c.tested, true));

  ASSERT_GT(mean(reference), 1e-3) << "the scene must be lit";
  // Whole image and 8 x 8 blocks; 4.5 standard errors over 17 means leaves a
  // chance of about 1e-4 that noise alone fails an exact shortcut.
  EXPECT_LE(largestBlockDeviation(tested, reference, tested, testedOtherSeeds, kSize), 4.5)
    << "means " << mean(tested) << " and " << mean(reference);
  EXPECT_LE(largestBlockDeviation(tested, reference, tested, testedOtherSeeds, 8), 4.5);
}

// Root-mean-square difference of two independent estimates of the same image: the
// noise of one, times the square root of two.
double
noise(const std::vector<double>& a, const std::vector<double>& b)
{
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    s += (a[i] - b[i]) * (a[i] - b[i]);
  }
  return std::sqrt(s / a.size());
}

// What ratio tracking is for: where haze partly blocks most shadow rays, the
// transmittance estimate leaves less noise than blocked-or-free at the same number
// of iterations (the seeds are fixed, so the comparison is repeatable).
TEST(MarchNoise, RatioTrackingIsQuieterThanBlockingTests)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  // An opaque sphere, so that primary rays end on its surface nearly every time,
  // in a faint haze that shadow rays cross with a transmittance near one half.
  const Case c{ "haze", {}, {}, 1.0f, 4.0f, 1.0f, 0.05f, false, false, true };
  auto volume = hazeAndSphere(c.haze);
  Marches blocking;
  blocking.binaryShadows = true;
  const double ratio =
    noise(luminance(*rig(volume, c, Marches{}, false)), luminance(*rig(volume, c, Marches{}, true)));
  const double binary =
    noise(luminance(*rig(volume, c, blocking, false)), luminance(*rig(volume, c, blocking, true)));
  ASSERT_GT(binary, 0.0);
  EXPECT_LT(ratio, 0.9 * binary) << "noise " << ratio << " against " << binary;
}

// Lit scenes fill the box with a haze of optical depth about 1.4 across, so that
// shadow rays cross depths near 1 and the image follows their absorption; the
// emitting ones keep the haze faint and the sphere (depth about 1) semi-
// transparent. One-voxel steps make candidates sparse (about one step in ten);
// four-voxel steps make one step in two to four a candidate. Half opacity checks
// that the bound of a step's absorption follows the opacity: a bound set too low
// would make candidates block too rarely and the volume too clear.
INSTANTIATE_TEST_SUITE_P(
  Marches,
  MarchEquivalence,
  ::testing::Values(
    Case{ "ShadowsFromThePointMatchFromTheLight", { false, true }, { true, true }, 1.0f, 1.4f, 1.0f, 0.7f },
    Case{ "SparseCandidatesMatchEveryStep", { false, false }, { false, true }, 1.0f, 1.4f, 1.0f, 0.7f },
    Case{ "SparseCandidatesMatchEveryStepAtHalfOpacity",
          { false, false },
          { false, true },
          0.5f,
          2.0f,
          1.0f,
          0.7f },
    Case{ "DenseCandidatesMatchEveryStep", { false, false }, { false, true }, 1.0f, 1.4f, 4.0f, 0.7f },
    Case{ "BothMatchTheStraightMarchFromTheLight", { false, false }, { true, true }, 1.0f, 1.4f, 1.0f, 0.7f },
    // Transmittance estimates against blocking tests with the same march.
    Case{ "RatioTrackingMatchesBlockingTests",
          { false, false, false },
          { false, false, true },
          1.0f,
          1.4f,
          1.0f,
          0.7f },
    Case{ "RatioTrackingMatchesBlockingTestsAtHalfOpacity",
          { false, false, false },
          { false, false, true },
          0.5f,
          2.0f,
          1.0f,
          0.7f },
    // Thick haze: most shadow rays end in Russian roulette.
    Case{ "DeepShadowRatioTrackingMatchesBlockingTests",
          { false, false, false },
          { false, false, true },
          1.0f,
          3.0f,
          1.0f,
          0.7f },
    Case{ "DenseRatioTrackingMatchesBlockingTests",
          { false, false, false },
          { false, false, true },
          1.0f,
          1.4f,
          4.0f,
          0.7f },
    Case{ "SummedTransmittanceMatchesBlockingTests",
          { false, true, false },
          { false, true, true },
          1.0f,
          1.4f,
          1.0f,
          0.7f },
    // Every shortcut at once against the straight blocking march from the light.
    Case{ "AllShortcutsMatchTheStraightBlockingMarch",
          { false, false, false },
          { true, true, true },
          1.0f,
          1.4f,
          1.0f,
          0.7f },
    Case{ "BlockingTestsOnCandidatesMatchEveryStep",
          { false, false, true },
          { false, true, true },
          1.0f,
          1.4f,
          1.0f,
          0.7f },
    // Per-brick bounds against the volume's bound and against every step, lit and
    // emitting, on the volume whose bricks differ.
    Case{ "BrickBoundsMatchTheVolumeBound",
          { false, false, false, false },
          { false, false, false, true },
          1.0f,
          1.4f,
          1.0f,
          0.0f,
          false,
          true },
    Case{ "BrickBoundsMatchEveryStep",
          { false, false, false, false },
          { false, true, false, false },
          1.0f,
          1.4f,
          1.0f,
          0.0f,
          false,
          true },
    Case{ "BrickBoundsWithBlockingTestsMatchEveryStep",
          { false, false, true, false },
          { false, true, true, false },
          0.5f,
          2.0f,
          2.0f,
          0.0f,
          false,
          true },
    Case{ "BrickBoundsScatterAsEveryStep",
          { false, false, false, false },
          { false, true, false, false },
          1.0f,
          1.5f,
          1.0f,
          0.0f,
          true,
          true },
    Case{ "SparseScatteringMatchesEveryStep",
          { false, false },
          { false, true },
          1.0f,
          1.5f,
          1.0f,
          0.1f,
          true },
    Case{ "SparseScatteringMatchesEveryStepAtHalfOpacity",
          { false, false },
          { false, true },
          0.5f,
          2.1f,
          1.0f,
          0.1f,
          true },
    Case{ "DenseScatteringMatchesEveryStep",
          { false, false },
          { false, true },
          1.0f,
          2.0f,
          4.0f,
          0.1f,
          true }),
  [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
