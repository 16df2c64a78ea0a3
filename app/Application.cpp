#include "app/Application.h"

#include "app/DisplayCheck.h"
#include "app/Identity.h"
#include "app/RenderCommand.h"
#include "app/ServerMode.h"
#include "renderlib/core/Logging.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/GLContext.h"
#include "viewer/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <iostream>
#include <memory>
#include <string>

namespace {
constexpr int kNoDisplayExitCode = 3;
}

int
runApplication(int argc, char** argv)
{
  // "render" as the first argument is the batch sub-command; a volume file of that
  // name still opens in the viewer as ./render.
  if (argc >= 2 && std::string(argv[1]) == "render") {
    return runRenderCommand(argc, argv);
  }

  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);

  // Without a display the default platform would abort inside the application
  // constructor; the offscreen platform lets --help and --version still work and
  // the start-up below fail with a message.
  displaycheck::DisplayProbe displayProbe;
  const bool haveDisplay = displayProbe.available();
  if (!haveDisplay) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  QApplication app(argc, argv);
  displayProbe.release();
  QCoreApplication::setOrganizationName(identity::kOrganizationName);
  QCoreApplication::setOrganizationDomain(identity::kOrganizationDomain);
  QCoreApplication::setApplicationName(identity::kApplicationName);
  QCoreApplication::setApplicationVersion(identity::kApplicationVersion);

  LOG_INFO << identity::kOrganizationName << " " << identity::kApplicationName << " "
           << identity::kApplicationVersion;

  QCommandLineParser parser;
  parser.setApplicationDescription(identity::kApplicationName);
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption serverOption("server",
                                  QCoreApplication::translate("main", "Run as websocket server without GUI"));
  parser.addOption(serverOption);
  // Qt's help text does not show defaults, so the default file name follows the
  // translatable description.
  const QString defaultConfig = "setup.cfg";
  QCommandLineOption configOption("config",
                                  QCoreApplication::translate("main", "Path to config file") +
                                    " (default: " + defaultConfig + ")",
                                  "config",
                                  defaultConfig);
  parser.addOption(configOption);
  parser.addPositionalArgument(
    "file", QCoreApplication::translate("main", "Volume (TIFF) or viewer state (.json) to open"), "[file]");
  parser.process(app);

  const bool serverMode = parser.isSet(serverOption);
  // The viewer needs windows; the server renders into framebuffer objects and only
  // needs a context: Qt's on an X display, else EGL's surfaceless platform.
  GLPlatform platform = GLPlatform::Qt;
  if (!haveDisplay && !serverMode) {
    const std::string message = displaycheck::noDisplayMessage();
    LOG_ERROR << message;
    std::cerr << message;
    return kNoDisplayExitCode;
  }
  if (serverMode && !displaycheck::chooseOffscreenPlatform(haveDisplay, platform)) {
    const std::string message = displaycheck::noGLMessage(haveDisplay);
    LOG_ERROR << message;
    std::cerr << message;
    return kNoDisplayExitCode;
  }

  int exitCode = 0;
  std::unique_ptr<MainWindow> window;
  if (RenderLib::initialize(platform)) {
    if (serverMode) {
      startServerMode(parser.value(configOption));
    } else {
      window = std::make_unique<MainWindow>();
      window->show();
      const QStringList files = parser.positionalArguments();
      if (!files.isEmpty()) {
        window->openLater(files.first());
      }
    }
    exitCode = app.exec();
  }
  RenderLib::cleanup();
  return exitCode;
}
