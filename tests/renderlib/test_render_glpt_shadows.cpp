#include "renderlib/gl/Gl.h"

#include "renderlib/GLPTVolumeShader.h"
#include "renderlib/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Shadow rays are marched from the scattering point towards the light; the
// reference marches them in from the light. Both decide "blocked" from the optical
// depth of the same segment, so the two must converge to the same image.
namespace {

constexpr int kSize = 32;
constexpr int kIterations = 96;

// A dense sphere in a haze: shadow rays through the haze are blocked with a
// probability between 0 and 1, and the sphere shades its own far side.
std::shared_ptr<ImageXYZC>
hazeAndSphere()
{
  return makeTestVolume(24, 24, 24, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    const float d =
      std::sqrt((x - 11.5f) * (x - 11.5f) + (y - 13.0f) * (y - 13.0f) + (z - 11.5f) * (z - 11.5f));
    const float sphere = std::min(1.0f, std::max(0.0f, 6.5f - d));
    return static_cast<uint16_t>(4000.0f + 56000.0f * sphere);
  });
}

std::unique_ptr<PathTraceRig>
rig(std::shared_ptr<ImageXYZC> volume, bool fromLight, bool otherSeeds)
{
  GLPTVolumeShader::setShadowsMarchedFromLight(fromLight);
  auto r = std::make_unique<PathTraceRig>(volume, kSize, kSize);
  GLPTVolumeShader::setShadowsMarchedFromLight(false);
  r->settings.densityScale = 20.0f;
  r->camera.OrbitByAngles(20.0f, 35.0f);
  r->camera.Update();
  r->settings.dirtyFlags.SetDirty(RenderParamsDirty | CameraDirty);
  if (otherSeeds) {
    // Seeds come from the pass counter: moving it past every pass of the other
    // renders makes this estimate independent of theirs.
    r->frame(kIterations);
    r->settings.dirtyFlags.SetDirty(CameraDirty);
  }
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

double
rmsDifference(const std::vector<double>& a, const std::vector<double>& b)
{
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    s += (a[i] - b[i]) * (a[i] - b[i]);
  }
  return std::sqrt(s / a.size());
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

TEST(RenderGLPTShadows, MarchingFromThePointConvergesToMarchingFromTheLight)
{
  GlTestContext gl;
  if (!gl.isValid()) {
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  auto volume = hazeAndSphere();
  const std::vector<double> reference = luminance(*rig(volume, true, false));
  const std::vector<double> fromPoint = luminance(*rig(volume, false, false));
  const std::vector<double> fromPointOtherSeeds = luminance(*rig(volume, false, true));

  // Two independent estimates of the same image differ by this much per pixel.
  const double noise = rmsDifference(fromPoint, fromPointOtherSeeds);
  ASSERT_GT(noise, 0.0);
  ASSERT_GT(mean(reference), 1e-3) << "the scene must be lit";

  EXPECT_LE(rmsDifference(fromPoint, reference), 1.3 * noise);
  // Pixels are independent estimates: the standard error of the image mean is the
  // per-pixel noise over the square root of the pixel count.
  const double standardError = noise / std::sqrt(static_cast<double>(reference.size()));
  EXPECT_LE(std::fabs(mean(fromPoint) - mean(reference)), 4.0 * standardError)
    << "means " << mean(fromPoint) << " and " << mean(reference) << ", noise " << noise;
}

} // namespace
