// Opening a large volume in the real window (under xvfb-run): the GUI thread's event loop
// keeps running while the file is read and its texels are prepared, the view's paint has
// no interleaving left to do, and the volume shows afterwards.
#include "support/LogCapture.h"
#include "viewer/MainWindow.h"
#include "viewer/view/GLView3D.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

int
count(const LogCapture& log, const std::string& text)
{
  int n = 0;
  for (const std::string& l : log.lines()) {
    n += l.find(text) != std::string::npos;
  }
  return n;
}

// Share of pixels brighter than black in any colour.
double
litShare(const QImage& image)
{
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  size_t lit = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      lit += (qRed(row[x]) | qGreen(row[x]) | qBlue(row[x])) > 8;
    }
  }
  return rgb.isNull() ? 0.0 : double(lit) / (double(rgb.width()) * rgb.height());
}

TEST(BackgroundUpload, EventLoopRunsDuringTheLoadAndThePaintOnlyTakesThePreparedTexels)
{
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  QCoreApplication::setOrganizationName("Quillmere");
  QCoreApplication::setApplicationName("Brightfold");
  QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName()).clear();

  // 512 x 512 x 96 x 3 samples: 144 MiB, long enough to read that a blocked event loop
  // would show.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("large.ome.tif");
  QProcess make;
  make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { path, "512", "512", "96" });
  ASSERT_TRUE(make.waitForFinished(120000));
  ASSERT_EQ(make.exitCode(), 0);

  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  GLView3D* view = window.findChild<GLView3D*>();
  ASSERT_NE(view, nullptr);

  // A short timer on the GUI thread: each tick is a turn of its event loop.
  int ticks = 0;
  qint64 longestGap = 0;
  QElapsedTimer sinceTick;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceTick.restart());
    ++ticks;
  });

  LogCapture log;
  QElapsedTimer opening;
  opening.start();
  sinceTick.start();
  tick.start();
  ASSERT_TRUE(window.open(path));
  const qint64 openMs = opening.elapsed();
  longestGap = std::max(longestGap, sinceTick.elapsed());
  const int ticksWhileOpening = ticks;
  tick.stop();

  // The event loop turned all along: no stretch without a tick near the whole load.
  EXPECT_GE(ticksWhileOpening, 3) << "opening took " << openMs << " ms";
  EXPECT_LT(longestGap * 2, openMs) << ticksWhileOpening << " ticks, longest gap " << longestGap << " ms";

  QElapsedTimer waiting;
  waiting.start();
  while (!log.contains("First frame of the new volume rendered") && waiting.elapsed() < 120000) {
    QTest::qWait(10);
  }
  ASSERT_TRUE(log.contains("First frame of the new volume rendered"));
  // The texels were interleaved once, by the loading thread (ahead of the upload), and
  // the view's upload took them as they were: nothing interleaved on the GUI thread.
  EXPECT_EQ(count(log, "Prepared interleaved hostmem buffer"), 1);
  EXPECT_EQ(count(log, "Prepared interleaved hostmem buffer: "), count(log, "ms (ahead of the upload)"));
  EXPECT_EQ(count(log, "texels prepared ahead of the upload"), 1);
  EXPECT_EQ(count(log, "refilled for the channels shown now"), 0);

  // And the volume shows.
  const QImage shot = view->captureImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(litShare(shot), 0.05);
}

} // namespace
