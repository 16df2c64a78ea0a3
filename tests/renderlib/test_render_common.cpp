#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderStatus.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/render/common/DisplayPass.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class RenderCommon : public ::testing::Test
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

GLuint
boundFramebuffer()
{
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  return static_cast<GLuint>(bound);
}

QRgb
opaque(QRgb p)
{
  return qRgb(qRed(p), qGreen(p), qBlue(p));
}

TEST(RendererFactory, TypesSelectKinds)
{
  const std::pair<int, RendererKind> cases[] = {
    { 0, RendererKind::RayMarch }, { 1, RendererKind::PathTrace }, { 2, RendererKind::PathTrace },
    { 3, RendererKind::RayMarch }, { -1, RendererKind::RayMarch },
  };
  for (const auto& [type, kind] : cases) {
    EXPECT_EQ(rendererKindForType(type), kind) << type;
  }
}

TEST(RendererFactory, MakesThePathTracerWithoutGL)
{
  RenderSettings settings;
  // No context is current here: construction must not touch GL.
  std::unique_ptr<IRenderWindow> r = makeRenderer(RendererKind::PathTrace, &settings);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(dynamic_cast<RenderGLPT*>(r.get()), nullptr);
  EXPECT_EQ(r->getScene(), nullptr);
  EXPECT_NE(r->getStatus(), nullptr);
  const std::vector<RendererKind> kinds = availableRendererKinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), RendererKind::PathTrace), kinds.end());
}

TEST(RendererFactory, AKindWithoutARendererIsLoggedAndNull)
{
  LogCapture log;
  RenderSettings settings;
  EXPECT_EQ(makeRenderer(static_cast<RendererKind>(7), &settings), nullptr);
  EXPECT_TRUE(log.contains("error: makeRenderer: no renderer of kind 7 is built in"));
}

// What the view and the render threads rely on, for every renderer built in, used
// through the interface alone: frames land in the framebuffer bound at the call, which
// stays bound, at every size; no scene or no volume draws no volume and does not fail.
TEST_F(RenderCommon, EveryRendererKeepsTheInterfaceContract)
{
  for (RendererKind kind : availableRendererKinds()) {
    SCOPED_TRACE(static_cast<int>(kind));
    LogCapture log;
    RenderSettings settings;
    std::unique_ptr<IRenderWindow> r = makeRenderer(kind, &settings);
    ASSERT_NE(r, nullptr);

    Camera camera;
    Framebuffer empty(8, 8, GL_RGBA8);
    r->initialize(0, 0);
    r->render(camera); // no scene
    Scene noVolume;
    noVolume.initLights();
    r->setScene(&noVolume);
    r->render(camera);
    EXPECT_EQ(boundFramebuffer(), empty.id());

    PathTraceRig rig(makeSphereVolume(16, 1), 16, 16);
    r->setScene(&rig.scene);
    EXPECT_EQ(r->getScene(), &rig.scene);
    const std::pair<unsigned int, unsigned int> sizes[] = { { 16, 16 }, { 24, 12 } };
    for (const auto& [w, h] : sizes) {
      r->resize(w, h);
      rig.camera.m_film.SetSize(int(w), int(h));
      rig.camera.Update();
      rig.camera.m_exposureIterations = 4;
      Framebuffer target(GLsizei(w), GLsizei(h), GL_RGBA8);
      glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      r->render(rig.camera);
      EXPECT_EQ(boundFramebuffer(), target.id());
      const QImage img = GlTestContext::readPixelsRGBA8(int(w), int(h));
      int lit = 0;
      for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
          const QRgb p = img.pixel(x, y);
          lit += (qRed(p) + qGreen(p) + qBlue(p)) > 0 ? 1 : 0;
          // The white clear is gone everywhere: the frame covers the whole target.
          ASSERT_NE(p, qRgba(255, 255, 255, 255)) << x << "," << y;
        }
      }
      EXPECT_GT(lit, 0) << w << " x " << h;
      glBindFramebuffer(GL_FRAMEBUFFER, empty.id());
    }
    r->cleanUpResources();
    EXPECT_FALSE(log.contains("Failed to"));
    EXPECT_FALSE(log.contains("Framebuffer not complete"));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

TEST_F(RenderCommon, DisplayPassShowsItsTargetUprightOverBlack)
{
  DisplayPass display;
  display.createPrograms();
  EXPECT_TRUE(display.readImage().isNull());
  display.resize(4, 2);
  ASSERT_NE(display.outputFramebuffer(), 0u);
  EXPECT_EQ(boundFramebuffer(), display.outputFramebuffer());

  const QImage cleared = display.readImage();
  ASSERT_EQ(cleared.size(), QSize(4, 2));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(cleared.pixel(x, 0), qRgb(0, 0, 0));
    EXPECT_EQ(cleared.pixel(x, 1), qRgb(0, 0, 0));
  }

  // Row 0 (the top of the view) red at half coverage, row 1 opaque blue.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 4, 1);
  glClearColor(1.0f, 0.0f, 0.0f, 0.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 1, 4, 1);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  const QImage shown = display.readImage();
  EXPECT_EQ(shown.pixel(1, 0), qRgb(128, 0, 0));
  EXPECT_EQ(shown.pixel(2, 1), qRgb(0, 0, 255));

  // Drawn into a caller's framebuffer: upright, the same colours as read back.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  {
    Framebuffer screen(4, 2, GL_RGBA8);
    display.draw(4, 2, 1.0f);
    EXPECT_EQ(boundFramebuffer(), screen.id());
    const QImage drawn = GlTestContext::readPixelsRGBA8(4, 2).mirrored(false, true);
    for (int x = 0; x < 4; ++x) {
      // Colour only: blending also mixes the alpha the target keeps.
      EXPECT_EQ(opaque(drawn.pixel(x, 0)), qRgb(128, 0, 0)) << x;
      EXPECT_EQ(opaque(drawn.pixel(x, 1)), qRgb(0, 0, 255)) << x;
    }
  }
  // The device pixel ratio scales the viewport: at 1 the image fills the lower left
  // quarter of a target twice the size, at 2 all of it.
  {
    Framebuffer screen(8, 4, GL_RGBA8);
    display.draw(4, 2, 1.0f);
    EXPECT_EQ(opaque(GlTestContext::readPixelsRGBA8(8, 4).pixel(7, 3)), qRgb(0, 0, 0));
    display.draw(4, 2, 2.0f);
    EXPECT_NE(opaque(GlTestContext::readPixelsRGBA8(8, 4).pixel(7, 3)), qRgb(0, 0, 0));
  }

  display.resize(0, 0);
  EXPECT_EQ(display.outputTexture(), 0u);
  EXPECT_TRUE(display.readImage().isNull());
  display.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(RenderCommon, ToneMapResolvesXyzWithTheGain)
{
  // Linear sRGB red as XYZ, half coverage; the gain 1 gives 1 - exp(-1) in red.
  const float xyz[4] = { 0.4124f, 0.2126f, 0.0193f, 0.5f };
  Framebuffer source(2, 2, GL_RGBA32F);
  glClearColor(xyz[0], xyz[1], xyz[2], xyz[3]);
  glClear(GL_COLOR_BUFFER_BIT);

  DisplayPass display;
  display.createPrograms();
  display.resize(2, 2);
  glViewport(0, 0, 2, 2);
  for (float gain : { 1.0f, 3.0f }) {
    display.toneMap(source.colorTextureId(), gain);
    EXPECT_EQ(boundFramebuffer(), display.outputFramebuffer());
    const QImage raw = GlTestContext::readPixelsRGBA8(2, 2);
    const QRgb p = raw.pixel(1, 1);
    const double red = 255.0 * (1.0 - std::exp(-gain));
    EXPECT_NEAR(qRed(p), red, 1.5) << gain;
    EXPECT_LE(qGreen(p), 1) << gain;
    EXPECT_LE(qBlue(p), 1) << gain;
    EXPECT_NEAR(qAlpha(p), 128, 1) << gain;
  }
  // The tone-mapped colour carries its coverage already: shown as it is, not halved
  // again, read back and drawn alike, whatever blending the caller left (which comes
  // back unchanged).
  EXPECT_TRUE(display.premultiplied());
  const int red = qRed(GlTestContext::readPixelsRGBA8(2, 2).pixel(0, 0));
  EXPECT_GT(red, 200);
  EXPECT_EQ(display.readImage().pixel(0, 0), qRgb(red, 0, 0));
  for (bool blending : { true, false }) {
    Framebuffer screen(2, 2, GL_RGBA8);
    if (blending) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    display.draw(2, 2, 1.0f);
    const QRgb drawn = GlTestContext::readPixelsRGBA8(2, 2).pixel(0, 0);
    EXPECT_EQ(drawn, qRgba(red, 0, 0, 255)) << blending;
    EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), blending);
    GLint func[4] = {};
    glGetIntegerv(GL_BLEND_SRC_RGB, &func[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &func[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &func[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &func[3]);
    EXPECT_EQ(func[0], GL_SRC_ALPHA);
    EXPECT_EQ(func[1], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(func[2], GL_ZERO);
    EXPECT_EQ(func[3], GL_ONE);
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // A new target holds what its renderer draws: straight colour again.
  display.resize(2, 2);
  EXPECT_FALSE(display.premultiplied());
  display.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace
