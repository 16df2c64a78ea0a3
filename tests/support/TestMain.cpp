// Shared main() of every GoogleTest program: a QApplication exists for the whole
// run (GL contexts, off-screen surfaces and widgets need one). Without an X display
// the offscreen platform is used, so tests that need no GL still run.
//
// User settings (QSettings, in every format and scope) live in a temporary folder of
// this run, so a developer's recent files or stored window layout never reach a test,
// and no test writes into the developer's settings.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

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
  QTemporaryDir settingsDir;
  if (settingsDir.isValid()) {
    // Programs this test starts find their settings there too.
    qputenv("XDG_CONFIG_HOME", settingsDir.filePath("config").toUtf8());
    for (QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat }) {
      QSettings::setPath(format, QSettings::UserScope, settingsDir.filePath("user"));
      QSettings::setPath(format, QSettings::SystemScope, settingsDir.filePath("system"));
    }
  }
  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
