// The 3-D view on a display with device pixel ratio 2 (Qt's scale factor, set before
// the application starts): a capture has twice the widget's logical size, and the
// camera film keeps the logical size.
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "support/PathTraceScene.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/TransferFunction.h"
#include "viewer/view/GLView3D.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs before main() makes the application.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

TEST(GLViewHiDpi, ACaptureHasTwiceTheLogicalSize)
{
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  ASSERT_TRUE(kScaled);
  QCameraModel cameraModel;
  QTransferFunction transferFunction;
  RenderSettings settings;
  Scene scene;
  GLView3D view(&cameraModel, &transferFunction, &settings);
  view.resize(160, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_DOUBLE_EQ(view.devicePixelRatioF(), 2.0);

  scene.initLights();
  std::shared_ptr<ImageXYZC> volume = makeSphereVolume(16, 1);
  scene.volume = volume;
  scene.initSceneFromImage(volume);
  view.resetCamera(scene);
  view.setScene(&scene);

  const QImage image = view.captureImage();
  EXPECT_EQ(image.size(), QSize(320, 240));
  EXPECT_EQ(view.camera().m_film.m_width, 160);
  EXPECT_EQ(view.camera().m_film.m_height, 120);
  // The picture fills the whole capture, not its lower-left quarter.
  int litRight = 0;
  int litTop = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const bool lit = qRed(p) + qGreen(p) + qBlue(p) > 30;
      litRight += (lit && x > 170) ? 1 : 0;
      litTop += (lit && y < 110) ? 1 : 0;
    }
  }
  EXPECT_GT(litRight, 50);
  EXPECT_GT(litTop, 50);
}

} // namespace
