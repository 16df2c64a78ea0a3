// The 3-D view in a real window with a real GL context (under xvfb-run): renderer
// swaps and their dirty bits, projection toggling, resizes, captures, mouse drags
// and the idle rule.
#include "renderlib/gl/Gl.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/render/raymarch/RenderGL.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/TransferFunction.h"
#include "viewer/view/GLView3D.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

bool
haveGlDisplay()
{
  return QGuiApplication::platformName() == "xcb";
}

// Runs the event loop until the condition holds or the time is up.
template<typename F>
bool
waitFor(F condition, int timeoutMs = 20000)
{
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) {
      return false;
    }
    QTest::qWait(10);
  }
  return true;
}

// Pixels clearly above black.
int
litPixels(const QImage& image)
{
  int n = 0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      n += (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]) > 30) ? 1 : 0;
    }
  }
  return n;
}

class GLViewTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!haveGlDisplay()) {
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    m_view = std::make_unique<GLView3D>(&m_cameraModel, &m_transferFunction, &m_settings);
    m_view->resize(320, 240);
    m_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > 0; }));
  }

  void openVolume()
  {
    m_scene.initLights();
    std::shared_ptr<ImageXYZC> volume = makeSphereVolume(24, 2);
    m_scene.volume = volume;
    m_scene.initSceneFromImage(volume);
    m_view->resetCamera(m_scene);
    m_view->setScene(&m_scene);
  }

  QCameraModel m_cameraModel;
  QTransferFunction m_transferFunction;
  RenderSettings m_settings;
  Scene m_scene;
  std::unique_ptr<GLView3D> m_view;
};

TEST_F(GLViewTest, StartsWithAPathTracerThatDrawsNothingWithoutAVolume)
{
  EXPECT_EQ(m_view->rendererType(), 1);
  ASSERT_NE(m_view->renderer(), nullptr);
  EXPECT_EQ(m_view->renderer()->getScene(), nullptr);
  EXPECT_NE(m_view->statusSource(), nullptr);
  EXPECT_EQ(m_settings.iterationCount, 0);
  EXPECT_EQ(litPixels(m_view->captureImage()), 0);
}

TEST_F(GLViewTest, RendererSwapLogsRaisesItsBitsAndSignals)
{
  openVolume();
  int changed = 0;
  QObject::connect(m_view.get(), &GLView3D::ChangedRenderer, [&] { ++changed; });

  struct Case
  {
    int type;
    const char* log;
    bool transferFunctionDirty;
  };
  const Case cases[] = {
    { 0, "Set OpenGL single pass Renderer", false },
    { 1, "Set OpenGL pathtrace Renderer", true },
    { 2, "Set OpenGL pathtrace Renderer", true },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<RendererKind> kinds = availableRendererKinds();
    const bool available = std::find(kinds.begin(), kinds.end(), rendererKindForType(c.type)) != kinds.end();
    const int typeBefore = m_view->rendererType();
    IRenderWindow* before = m_view->renderer();
    m_settings.dirtyFlags.ClearAll();
    LogCapture log;
    const int changedBefore = changed;
    m_view->OnUpdateRenderer(c.type);
    EXPECT_TRUE(log.contains(c.log));
    if (!available) {
      // Not built in: the view keeps the renderer it has and says so.
      EXPECT_EQ(m_view->renderer(), before);
      EXPECT_EQ(m_view->rendererType(), typeBefore);
      EXPECT_EQ(changed, changedBefore);
      EXPECT_TRUE(log.contains("is not available"));
      continue;
    }
    EXPECT_EQ(m_view->rendererType(), c.type);
    EXPECT_EQ(changed, changedBefore + 1);
    EXPECT_TRUE(m_settings.dirtyFlags.HasFlag(RenderParamsDirty));
    EXPECT_EQ(m_settings.dirtyFlags.HasFlag(TransferFunctionDirty), c.transferFunctionDirty);
    // The scene goes over to the new renderer, and it renders the volume.
    EXPECT_EQ(m_view->renderer()->getScene(), &m_scene);
    EXPECT_GT(litPixels(m_view->captureImage()), 100);
  }
}

TEST_F(GLViewTest, TogglingProjectionTwiceReturnsAndRaisesCameraDirtyEachTime)
{
  const ProjectionType start = m_view->camera().m_projection;
  for (int i = 0; i < 2; ++i) {
    m_settings.dirtyFlags.ClearAll();
    m_view->toggleProjection();
    EXPECT_TRUE(m_settings.dirtyFlags.HasFlag(CameraDirty));
    EXPECT_EQ(m_view->camera().m_projection == start, i == 1);
  }
}

TEST_F(GLViewTest, ResizeRestartsAccumulationAndSetsTheFilmToTheLogicalSize)
{
  openVolume();
  ASSERT_TRUE(waitFor([&] { return m_settings.iterationCount > 3; }));
  m_view->resize(200, 150);
  ASSERT_TRUE(waitFor([&] { return m_view->camera().m_film.m_width == 200; }));
  EXPECT_EQ(m_view->camera().m_film.m_height, 150);
  // The first frames after the resize start a new mean.
  EXPECT_LE(m_settings.iterationCount, 3);
}

TEST_F(GLViewTest, CaptureIsUprightAtTheWidgetSize)
{
  openVolume();
  // A volume lit only in its top half (y is down the view's rows after framing).
  std::shared_ptr<ImageXYZC> half =
    makeTestVolume(24, 24, 24, 1, [](uint32_t, uint32_t, uint32_t y, uint32_t) {
      return static_cast<uint16_t>(y < 12 ? 40000 : 0);
    });
  m_scene.volume = half;
  m_scene.initSceneFromImage(half);
  m_view->resetCamera(m_scene);
  m_view->setScene(&m_scene);
  const QImage image = m_view->captureImage();
  ASSERT_EQ(image.size(), QSize(320, 240) * m_view->devicePixelRatioF());
  const int top = litPixels(image.copy(0, 0, image.width(), image.height() / 2));
  const int bottom = litPixels(image.copy(0, image.height() / 2, image.width(), image.height() / 2));
  EXPECT_GT(top + bottom, 100);
  // The camera looks along -Z with +Y up, so the low-y half is at the bottom.
  EXPECT_GT(bottom, 4 * top);
}

// The renderer's finished picture, composited over black, read from its own target.
QImage
rendererPicture(IRenderWindow* renderer)
{
  if (auto* pathTracer = dynamic_cast<RenderGLPT*>(renderer)) {
    return pathTracer->readImage();
  }
  if (auto* rayMarcher = dynamic_cast<RenderGL*>(renderer)) {
    return rayMarcher->readImage();
  }
  return QImage();
}

// The widget's framebuffer, which the window composes, holds exactly the renderer's
// picture over black (its read-back), opaque in every pixel: with either renderer and
// with nothing of an earlier frame or renderer left in it.
TEST_F(GLViewTest, TheFramebufferHoldsTheRenderersPictureOpaque)
{
  m_view->setTargetIterations(4);
  openVolume();
  const std::vector<RendererKind> kinds = availableRendererKinds();
  for (int type : { 0, 1 }) {
    SCOPED_TRACE(type);
    if (std::find(kinds.begin(), kinds.end(), rendererKindForType(type)) == kinds.end()) {
      continue;
    }
    const int before = m_view->framesPainted();
    m_view->OnUpdateRenderer(type);
    ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > before && !m_view->isRepainting(); }));

    m_view->makeCurrent();
    const QImage expected = rendererPicture(m_view->renderer()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), QSize(320, 240));
    EXPECT_GT(litPixels(expected), 100) << "a black picture would compare equal to anything cleared";
    glBindFramebuffer(GL_FRAMEBUFFER, m_view->defaultFramebufferObject());
    std::vector<uint8_t> rgba(static_cast<size_t>(expected.width() * expected.height() * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, expected.width(), expected.height(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    m_view->doneCurrent();

    int translucent = 0;
    int different = 0;
    for (int y = 0; y < expected.height(); ++y) {
      // GL rows go up from the bottom.
      const uint8_t* row =
        rgba.data() + static_cast<size_t>((expected.height() - 1 - y) * expected.width() * 4);
      const QRgb* want = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
      for (int x = 0; x < expected.width(); ++x) {
        const uint8_t* p = row + x * 4;
        translucent += p[3] != 255 ? 1 : 0;
        const int d = std::max({ std::abs(p[0] - qRed(want[x])),
                                 std::abs(p[1] - qGreen(want[x])),
                                 std::abs(p[2] - qBlue(want[x])) });
        different += d > 2 ? 1 : 0;
      }
    }
    EXPECT_EQ(translucent, 0);
    EXPECT_EQ(different, 0);
  }
}

TEST_F(GLViewTest, StopsRepaintingOnceConvergedAndRestartsOnAnEdit)
{
  m_view->setTargetIterations(6);
  openVolume();
  ASSERT_TRUE(waitFor([&] { return !m_view->isRepainting(); }));
  EXPECT_GE(m_settings.iterationCount, 6);
  const int painted = m_view->framesPainted();
  QTest::qWait(300);
  EXPECT_EQ(m_view->framesPainted(), painted);

  // Any writer that raises a dirty bit (a panel, a command) wakes the view up.
  m_settings.dirtyFlags.SetDirty(RoiDirty);
  ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > painted; }, 2000));
  ASSERT_TRUE(waitFor([&] { return !m_view->isRepainting(); }));

  // Hidden, it does not paint even when asked to.
  m_view->hide();
  const int hiddenPainted = m_view->framesPainted();
  m_settings.dirtyFlags.SetDirty(CameraDirty);
  QTest::qWait(300);
  EXPECT_EQ(m_view->framesPainted(), hiddenPainted);
  EXPECT_FALSE(m_view->isRepainting());
  m_view->show();
  ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > hiddenPainted; }, 2000));
}

// A writer that raised a bit and says so gets its frame without waiting for the view's
// next look at the bits; a writer that raised nothing, or a hidden view, starts no frame.
TEST_F(GLViewTest, AnAnnouncedEditRepaintsAtOnceAndNoFrameIsRequestedBeyondIt)
{
  m_view->setTargetIterations(4);
  openVolume();
  ASSERT_TRUE(waitFor([&] { return !m_view->isRepainting(); }));
  const int converged = m_view->framesPainted();

  m_view->OnRenderSettingsEdited();
  EXPECT_FALSE(m_view->isRepainting()) << "nothing was raised";
  QTest::qWait(200);
  EXPECT_EQ(m_view->framesPainted(), converged);

  m_settings.dirtyFlags.SetDirty(LightsDirty);
  m_view->OnRenderSettingsEdited();
  // No event loop has run since the edit, so the watch timer has not seen the bit.
  EXPECT_TRUE(m_view->isRepainting());
  ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > converged && !m_view->isRepainting(); }));
  EXPECT_GE(m_settings.iterationCount, 4);

  m_view->hide();
  m_settings.dirtyFlags.SetDirty(LightsDirty);
  m_view->OnRenderSettingsEdited();
  EXPECT_FALSE(m_view->isRepainting());
}

// Without a volume every frame is the same black one: the view paints what the widget
// is asked for and then rests, whatever dirty bits wait for a volume (a software GL would
// otherwise keep cores busy on the empty start screen). A volume wakes it; a scene
// without one is painted black once, and the view rests again.
TEST_F(GLViewTest, WithoutAVolumeTheViewRestsAndAVolumeWakesIt)
{
  m_settings.dirtyFlags.SetDirty(CameraDirty | RenderParamsDirty | TransferFunctionDirty);
  ASSERT_TRUE(waitFor([&] { return !m_view->isRepainting(); }, 3000));
  const int resting = m_view->framesPainted();
  QTest::qWait(300);
  EXPECT_EQ(m_view->framesPainted(), resting);

  m_view->setTargetIterations(4);
  openVolume();
  ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > resting && !m_view->isRepainting(); }));
  EXPECT_GT(litPixels(m_view->grabFramebuffer()), 100);

  Scene empty;
  const int shown = m_view->framesPainted();
  m_view->setScene(&empty);
  EXPECT_TRUE(waitFor([&] { return m_view->framesPainted() > shown; }, 3000)) << "the old picture stays";
  EXPECT_TRUE(waitFor([&] { return !m_view->isRepainting(); }, 3000));
  EXPECT_EQ(litPixels(m_view->grabFramebuffer()), 0);
  m_view->setScene(nullptr);
}

TEST_F(GLViewTest, MouseDragOrbitsAndAReleaseRendersAtFullSize)
{
  openVolume();
  ASSERT_TRUE(waitFor([&] { return m_view->frameMs() > 0.0; }));
  const glm::vec3 from = m_view->camera().m_from;
  QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QMouseEvent move(QEvent::MouseMove, QPointF(140, 110), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_view.get(), &move);
  EXPECT_NE(m_view->camera().m_from, from);
  EXPECT_GE(m_view->renderScale(), 1);
  QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(140, 110));
  EXPECT_EQ(m_view->renderScale(), 1);
  EXPECT_EQ(m_view->camera().m_film.m_width, 320);

  // A wheel does nothing to the camera.
  const glm::vec3 after = m_view->camera().m_from;
  QWheelEvent wheel(QPointF(50, 50),
                    QPointF(50, 50),
                    QPoint(),
                    QPoint(0, 120),
                    Qt::NoButton,
                    Qt::NoModifier,
                    Qt::NoScrollPhase,
                    false);
  QCoreApplication::sendEvent(m_view.get(), &wheel);
  EXPECT_EQ(m_view->camera().m_from, after);
}

// A drag repaints for each mouse move; a button held still lets a single-pass view,
// whose every frame is complete, rest until the mouse moves again.
TEST_F(GLViewTest, AButtonHeldStillLetsASinglePassViewRest)
{
  const std::vector<RendererKind> kinds = availableRendererKinds();
  if (std::find(kinds.begin(), kinds.end(), rendererKindForType(0)) == kinds.end()) {
    GTEST_SKIP() << "no single-pass renderer in this build";
  }
  openVolume();
  m_view->OnUpdateRenderer(0);
  ASSERT_TRUE(waitFor([&] { return !m_view->isRepainting(); }));

  QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  const int pressed = m_view->framesPainted();
  QMouseEvent move(QEvent::MouseMove, QPointF(130, 105), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_view.get(), &move);
  ASSERT_TRUE(waitFor([&] { return m_view->framesPainted() > pressed; }));
  EXPECT_TRUE(waitFor([&] { return !m_view->isRepainting(); }, 2000)) << "the held button keeps it painting";
  const int held = m_view->framesPainted();
  QTest::qWait(300);
  EXPECT_EQ(m_view->framesPainted(), held);

  QMouseEvent again(QEvent::MouseMove, QPointF(160, 110), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_view.get(), &again);
  EXPECT_TRUE(waitFor([&] { return m_view->framesPainted() > held; }));
  QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 110));
}

TEST_F(GLViewTest, ASlowFrameMakesADragRenderSmallerUntilTheMouseStops)
{
  openVolume();
  // A view whose frames take long (a large window on a software GL, say).
  m_view->resize(1024, 768);
  m_settings.dirtyFlags.SetDirty(CameraDirty);
  ASSERT_TRUE(waitFor([&] { return m_view->camera().m_film.m_width == 1024 && m_view->frameMs() > 0.0; }));
  if (m_view->frameMs() <= 40.0) {
    GTEST_SKIP() << "frames here are fast (" << m_view->frameMs() << " ms): no reduction needed";
  }
  QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 100), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_view.get(), &move);
  EXPECT_GT(m_view->renderScale(), 1);
  EXPECT_LT(m_view->camera().m_film.m_width, 1024);
  // The mouse stays still: the view refines at full size although the button is held.
  ASSERT_TRUE(waitFor([&] { return m_view->renderScale() == 1; }, 3000));
  EXPECT_EQ(m_view->camera().m_film.m_width, 1024);
  QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
}

TEST_F(GLViewTest, TransferFunctionChangesReachTheRenderSettings)
{
  m_settings.dirtyFlags.ClearAll();
  m_transferFunction.SetDensityScale(12.5f);
  m_transferFunction.SetShadingType(0);
  m_transferFunction.SetGradientFactor(0.25f);
  EXPECT_FLOAT_EQ(m_settings.densityScale, 12.5f);
  EXPECT_EQ(m_settings.shadingType, 0);
  EXPECT_FLOAT_EQ(m_settings.gradientFactor, 0.25f);
  EXPECT_TRUE(m_settings.dirtyFlags.HasFlag(TransferFunctionDirty));
}

TEST_F(GLViewTest, CameraModelChangesReachTheCamera)
{
  m_settings.dirtyFlags.ClearAll();
  m_cameraModel.GetProjection().SetFieldOfView(30.0f);
  m_cameraModel.OnProjectionChanged();
  EXPECT_FLOAT_EQ(m_view->camera().m_fieldOfView, 30.0f);
  EXPECT_TRUE(m_settings.dirtyFlags.HasFlag(CameraDirty));
}

} // namespace
