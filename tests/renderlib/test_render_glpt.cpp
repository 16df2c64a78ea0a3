#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/ShaderBuild.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

class RenderGLPTTest : public ::testing::Test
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

float
maxAbs(const std::vector<float>& v)
{
  float m = 0.0f;
  for (float f : v) {
    m = std::max(m, std::fabs(f));
  }
  return m;
}

TEST_F(RenderGLPTTest, ProgramsBuildWithoutErrors)
{
  LogCapture log;
  PathTraceRig rig(makeSphereVolume(16, 1), 32, 32);
  rig.frame(1);
  EXPECT_FALSE(log.contains("Failed to"));
  EXPECT_FALSE(log.contains("GL error"));
  EXPECT_FALSE(log.contains("Framebuffer not complete"));
  const auto acc = rig.accumulation();
  EXPECT_TRUE(allFinite(acc));
  EXPECT_GT(meanAlpha(acc), 0.05f);
  EXPECT_GT(maxAbs(acc), 0.0f);
}

// Two slabs seen from +z (the framed camera looks along -z): channel 0 fills the
// front half, channel 1 the back half. Only emission lights them.
std::shared_ptr<ImageXYZC>
makeSlabs()
{
  return makeTestVolume(16, 16, 16, 2, [](uint32_t c, uint32_t, uint32_t, uint32_t z) -> uint16_t {
    const bool front = z >= 8;
    return (c == 0) == front ? 50000 : 0;
  });
}

void
emissiveOnly(PathTraceRig& rig)
{
  for (int c = 0; c < 2; ++c) {
    rig.scene.diffuse[c] = glm::vec3(0.0f);
    rig.scene.specular[c] = glm::vec3(0.0f);
  }
  rig.scene.emissive[0] = glm::vec3(1.0f, 0.0f, 0.0f);
  rig.scene.emissive[1] = glm::vec3(0.0f, 1.0f, 0.0f);
  rig.scene.enabled[1] = true;
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty | RenderParamsDirty);
}

// Red and green of the XYZ running mean, summed over the image.
std::pair<double, double>
redGreen(const std::vector<float>& acc)
{
  double r = 0, g = 0;
  for (size_t i = 0; i < acc.size(); i += 4) {
    const float X = acc[i], Y = acc[i + 1], Z = acc[i + 2];
    r += 3.240479 * X - 1.537150 * Y - 0.498535 * Z;
    g += -0.969256 * X + 1.875991 * Y + 0.041556 * Z;
  }
  return { r, g };
}

TEST_F(RenderGLPTTest, AllOpacitiesZeroGiveTransparentBlack)
{
  PathTraceRig rig(makeSphereVolume(16, 3), 32, 32);
  for (int c = 0; c < 3; ++c) {
    rig.scene.opacity[c] = 0.0f;
  }
  rig.frame(2);
  EXPECT_EQ(maxAbs(rig.accumulation()), 0.0f);
  const QImage img = rig.renderer->readImage();
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      ASSERT_EQ(img.pixel(x, y), qRgb(0, 0, 0));
    }
  }
}

TEST_F(RenderGLPTTest, NoEnabledChannelGivesTransparentBlack)
{
  PathTraceRig rig(makeSphereVolume(16, 2), 32, 32);
  rig.scene.enabled.fill(false);
  rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
  rig.frame(2);
  EXPECT_EQ(maxAbs(rig.accumulation()), 0.0f);
}

TEST_F(RenderGLPTTest, HugeDensityShowsTheFirstVisibleSurface)
{
  PathTraceRig rig(makeSlabs(), 32, 32);
  emissiveOnly(rig);
  rig.settings.densityScale = 1.0e6f;
  rig.frame(4);
  auto [red, green] = redGreen(rig.accumulation());
  EXPECT_GT(red, 10.0);
  EXPECT_LT(std::fabs(green), red * 0.01);

  // A thin medium lets part of the rays reach the back slab.
  rig.settings.densityScale = 0.5f;
  rig.settings.dirtyFlags.SetDirty(RenderParamsDirty);
  rig.frame(8);
  std::tie(red, green) = redGreen(rig.accumulation());
  EXPECT_GT(green, red * 0.05);
}

TEST_F(RenderGLPTTest, UnscatteredPixelsDrawBlack)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 32, 32);
  rig.frame(2);
  // Corners of the framed view miss the sphere.
  Framebuffer screen(32, 32, GL_RGBA8);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  rig.renderer->drawImage();
  const QImage img = GlTestContext::readPixelsRGBA8(32, 32);
  EXPECT_EQ(img.pixel(0, 0), qRgba(0, 0, 0, 255));
  EXPECT_EQ(img.pixel(31, 31), qRgba(0, 0, 0, 255));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const auto acc = rig.accumulation();
  EXPECT_EQ(acc[3], 0.0f);
}

TEST_F(RenderGLPTTest, IterationCountFollowsDirtyBits)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  rig.frame(3);
  EXPECT_EQ(rig.settings.iterationCount, 3);
  rig.settings.dirtyFlags.SetDirty(CameraDirty);
  rig.frame(4);
  EXPECT_EQ(rig.settings.iterationCount, 4);
  rig.frame(4);
  EXPECT_EQ(rig.settings.iterationCount, 8);
  EXPECT_FALSE(rig.settings.dirtyFlags.IsDirty());

  // Each restart bit alone resets the count before the frame's iterations.
  for (uint32_t bit : { CameraDirty,
                        RenderParamsDirty,
                        LightsDirty,
                        TransferFunctionDirty,
                        RoiDirty,
                        FilmResolutionDirty,
                        ChannelsDirty }) {
    rig.settings.dirtyFlags.SetDirty(bit);
    rig.frame(2);
    EXPECT_EQ(rig.settings.iterationCount, 2) << std::hex << bit;
  }
  EXPECT_EQ(rig.renderer->passCounter(), 3 + 4 + 4 + 7 * 2);
}

TEST_F(RenderGLPTTest, VolumeDataDirtyReuploadsWithoutRestart)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  QSignalSpy begin(rig.renderer->getStatus(), &RenderStatus::RenderBegin);
  rig.frame(2);
  EXPECT_EQ(begin.count(), 0); // the upload of initialize emits nothing
  rig.settings.dirtyFlags.SetDirty(VolumeDataDirty);
  rig.frame(2);
  EXPECT_EQ(begin.count(), 1);
  EXPECT_EQ(rig.settings.iterationCount, 4);
  EXPECT_NE(rig.renderer->imageGpu().volumeTexture, 0u);
}

// A volume load raises VolumeDataDirty and ChannelsDirty together: the first frame after
// it prepares the interleaved texels once, not once per bit.
TEST_F(RenderGLPTTest, LoadBitsPrepareTheTexelsOnce)
{
  PathTraceRig rig(makeSphereVolume(16, 2), 16, 16);
  rig.frame(1);
  auto prepared = [](const LogCapture& log) {
    int n = 0;
    for (const std::string& line : log.lines()) {
      n += line.find("Prepared interleaved hostmem buffer") != std::string::npos;
    }
    return n;
  };
  {
    LogCapture log;
    rig.settings.dirtyFlags.SetDirty(VolumeDataDirty | ChannelsDirty | CameraDirty);
    rig.frame(1);
    EXPECT_EQ(prepared(log), 1);
  }
  {
    // A change of the shown channels alone still refills the texture.
    LogCapture log;
    rig.scene.enabled[0] = !rig.scene.enabled[0];
    rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
    rig.frame(1);
    EXPECT_EQ(prepared(log), 1);
    EXPECT_EQ(rig.settings.iterationCount, 1);
  }
  {
    // The same channels again: the texture holds them already.
    LogCapture log;
    rig.settings.dirtyFlags.SetDirty(ChannelsDirty);
    rig.frame(1);
    EXPECT_EQ(prepared(log), 0);
    EXPECT_TRUE(log.contains("Volume texture: already holds channels"));
    EXPECT_EQ(rig.settings.iterationCount, 1);
  }
}

TEST_F(RenderGLPTTest, TransferFunctionDirtyReuploadsTablesAndRestarts)
{
  PathTraceRig rig(makeSphereVolume(16, 2), 16, 16);
  rig.frame(3);
  std::vector<float> half(256, 0.5f);
  rig.scene.volume->channel(1)->lut = half;
  rig.settings.dirtyFlags.SetDirty(TransferFunctionDirty);
  rig.frame(1);
  EXPECT_EQ(rig.settings.iterationCount, 1);
  std::vector<float> back(256, -1.0f);
  glBindTexture(GL_TEXTURE_2D, rig.renderer->imageGpu().channels[1].lutTexture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back, half);
}

TEST_F(RenderGLPTTest, FilmResolutionDirtyRestartsWithoutResizing)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  rig.frame(3);
  const GLuint out = rig.renderer->outputTexture();
  rig.settings.dirtyFlags.SetDirty(FilmResolutionDirty);
  rig.camera.m_film.SetSize(64, 64);
  rig.frame(1);
  EXPECT_EQ(rig.settings.iterationCount, 1);
  EXPECT_EQ(rig.renderer->width(), 16u);
  EXPECT_EQ(rig.renderer->outputTexture(), out);
}

TEST_F(RenderGLPTTest, ResizeToTheSameSizeKeepsTheAccumulation)
{
  LogCapture log;
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  rig.frame(3);
  const GLuint acc = rig.renderer->accumulationTexture();
  rig.renderer->resize(16, 16, 1.0f);
  EXPECT_EQ(rig.settings.iterationCount, 3);
  EXPECT_EQ(rig.renderer->accumulationTexture(), acc);
  rig.renderer->resize(24, 20, 1.0f);
  EXPECT_EQ(rig.settings.iterationCount, 0);
  EXPECT_EQ(rig.renderer->width(), 24u);
  EXPECT_TRUE(log.contains("debug: Resized window to 24 x 20"));
  rig.frame(1);
  EXPECT_EQ(rig.accumulation().size(), 24u * 20u * 4u);
}

// A dragged dock resizes the view on every mouse move: each resize must only remake
// the targets, never compile the path-trace program again.
TEST_F(RenderGLPTTest, ResizesRemakeTargetsButBuildNoProgram)
{
  const uint64_t start = shaderProgramBuildCount();
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  const uint64_t perInitialize = shaderProgramBuildCount() - start;
  EXPECT_GE(perInitialize, 3u); // path trace, copy, tone map (and the screen blit)
  rig.frame(1);

  const std::pair<unsigned int, unsigned int> sizes[] = { { 24, 20 }, { 32, 32 }, { 16, 16 }, { 12, 9 } };
  for (const auto& [w, h] : sizes) {
    rig.renderer->resize(w, h, 1.0f);
    EXPECT_EQ(rig.settings.iterationCount, 0) << w << " x " << h;
    rig.frame(2);
    EXPECT_EQ(rig.settings.iterationCount, 2);
    const auto acc = rig.accumulation();
    EXPECT_EQ(acc.size(), size_t(w) * h * 4);
    EXPECT_TRUE(allFinite(acc));
    EXPECT_GT(meanAlpha(acc), 0.0f) << w << " x " << h;
    EXPECT_EQ(rig.renderer->readImage().size(), QSize(int(w), int(h)));
  }
  // A device-pixel-ratio change is a resize too.
  rig.renderer->resize(12, 9, 2.0f);
  rig.frame(1);
  EXPECT_EQ(shaderProgramBuildCount() - start, perInitialize);

  // The count sees real builds: a renderer made again builds its programs again.
  rig.renderer->cleanUpResources();
  rig.renderer->initialize(16, 16);
  EXPECT_EQ(shaderProgramBuildCount() - start, 2 * perInitialize);
  rig.frame(1);
  EXPECT_GT(meanAlpha(rig.accumulation()), 0.0f);
}

// One light count for scene, shader and commands: the program declares exactly the
// scene's light slots.
TEST_F(RenderGLPTTest, ShaderDeclaresExactlyTheScenesLights)
{
  static_assert(std::tuple_size<decltype(Lighting::m_lights)>::value == Lighting::kLightCount,
                "the scene holds one slot per rendered light");
  LogCapture log;
  GLPTVolumeShader program;
  ASSERT_TRUE(program.isLinked());
  for (int i = 0; i < Lighting::kLightCount; ++i) {
    const std::string name = "gLights[" + std::to_string(i) + "].m_P";
    EXPECT_NE(program.uniformLocation(name.c_str()), -1) << name;
  }
  const std::string past = "gLights[" + std::to_string(Lighting::kLightCount) + "].m_P";
  EXPECT_EQ(program.uniformLocation(past.c_str()), -1) << past;
  EXPECT_FALSE(log.contains("Failed to"));
}

TEST_F(RenderGLPTTest, ZeroExposureIterationsOnlyRetoneMaps)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  rig.frame(2);
  const auto before = rig.accumulation();
  const QImage dim = rig.renderer->readImage();
  rig.camera.m_exposure = 0.02f; // brighter
  rig.frame(0);
  EXPECT_EQ(rig.settings.iterationCount, 2);
  EXPECT_EQ(rig.accumulation(), before);
  const QImage bright = rig.renderer->readImage();
  long sumDim = 0, sumBright = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      sumDim += qGreen(dim.pixel(x, y));
      sumBright += qGreen(bright.pixel(x, y));
    }
  }
  EXPECT_GT(sumBright, sumDim);
}

TEST_F(RenderGLPTTest, StatisticsInOrder)
{
  PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
  QSignalSpy stats(rig.renderer->getStatus(), &RenderStatus::StatisticChanged);
  rig.frame(1);
  ASSERT_EQ(stats.count(), 6);
  const char* names[] = { "Render Image",   "Blur Estimate",  "Post Process Estimate",
                          "De-noise Image", "No. Iterations", "De-noise Levels" };
  for (int i = 0; i < 6; ++i) {
    const QList<QVariant> args = stats.at(i);
    EXPECT_EQ(args.at(0).toString(), "Performance");
    EXPECT_EQ(args.at(1).toString(), names[i]);
    EXPECT_EQ(args.at(4).toString(), "");
  }
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(stats.at(i).at(3).toString(), "ms.");
  }
  EXPECT_EQ(stats.at(4).at(2).toString(), "1");
  EXPECT_EQ(stats.at(4).at(3).toString(), "");
  // One pass: the render average is a thirtieth of the measured time.
  const float avg = rig.renderer->renderTiming().m_average;
  EXPECT_EQ(stats.at(0).at(2).toString(), QString::number(avg, 'f', 2));
  EXPECT_FLOAT_EQ(rig.renderer->renderTiming().m_samples[0] / 30.0f, avg);
  // The denoiser ran all its levels on the young image and its time is reported:
  // the filter levels as the blur, the guide pass as the post process, and the two
  // together (and what lies between) as the denoising.
  EXPECT_EQ(stats.at(5).at(2).toString(), QString::number(NoiseReductionParams().levels));
  EXPECT_EQ(stats.at(5).at(3).toString(), "");
  const Timing& denoise = rig.renderer->denoiseTiming();
  EXPECT_GT(denoise.m_samples[0], 0.0f);
  EXPECT_EQ(stats.at(3).at(2).toString(), QString::number(denoise.m_average, 'f', 2));

  // Switched off: nothing is filtered, no time is added, the levels read 0.
  rig.settings.noiseReduction = false;
  stats.clear();
  rig.frame(1);
  ASSERT_EQ(stats.count(), 6);
  EXPECT_EQ(stats.at(5).at(2).toString(), "0");
  EXPECT_EQ(rig.renderer->denoiseTiming().m_samples[1], 0.0f);
  EXPECT_EQ(stats.at(3).at(2).toString(), QString::number(denoise.m_average, 'f', 2));
}

TEST_F(RenderGLPTTest, SameSeedStateRendersTheSameImage)
{
  auto volume = makeSphereVolume(16, 2);
  PathTraceRig a(volume, 24, 24);
  a.frame(3);
  PathTraceRig b(volume, 24, 24);
  b.frame(3);
  EXPECT_EQ(a.accumulation(), b.accumulation());
}

TEST_F(RenderGLPTTest, MoreIterationsReduceVariance)
{
  auto volume = makeSphereVolume(16, 1);
  PathTraceRig a(volume, 24, 24);
  // Another series of random numbers gives an independent estimate of the same image.
  PathTraceOptions otherSeries;
  otherSeries.sampleSeries = 1;
  PathTraceRig b(volume, 24, 24, true, otherSeries);
  auto diff = [&]() {
    const auto x = a.accumulation();
    const auto y = b.accumulation();
    double d = 0;
    for (size_t i = 0; i < x.size(); i += 4) {
      d += (x[i + 1] - y[i + 1]) * (x[i + 1] - y[i + 1]);
    }
    return d;
  };
  a.frame(2);
  b.frame(2);
  const double early = diff();
  a.frame(30);
  b.frame(30);
  const double late = diff();
  EXPECT_GT(early, 0.0);
  EXPECT_LT(late, early * 0.4);
}

TEST_F(RenderGLPTTest, NoSceneOrZeroSizeIsANoOp)
{
  RenderSettings settings;
  RenderGLPT r(&settings);
  r.initialize(0, 0);
  Camera cam;
  r.doRender(cam); // no scene
  Scene scene;
  r.setScene(&scene);
  EXPECT_EQ(r.getScene(), &scene);
  r.render(cam); // scene without volume
  EXPECT_EQ(r.outputTexture(), 0u);
  EXPECT_TRUE(r.readImage().isNull());
  r.cleanUpResources();
}

} // namespace
