// Shared main() of every GoogleTest program: a QApplication exists for the whole
// run (GL contexts, off-screen surfaces and widgets need one). Without an X display
// the offscreen platform is used, so tests that need no GL still run.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int
main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display) && !std::getenv("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
