// Draws the viewer's three panels (appearance, camera, statistics) for a volume, the way
// the viewer sets them up after an open, and saves them as one PNG, so a person can look
// at the panels without a GPU or a window manager:
//   panel_screenshot VOLUME OUT.png [--expand CHANNELS]
// CHANNELS is how many channel sections are shown open (default 2); the Lighting section
// is open too. Needs a display (run it under xvfb-run). Exit status 0 when the PNG was
// written, 1 for bad arguments or an unreadable volume, 2 when the PNG could not be written.
#include "renderlib/core/RenderStatus.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/controls/Section.h"
#include "viewer/docks/AppearanceDock.h"
#include "viewer/docks/AppearanceSettingsWidget.h"
#include "viewer/docks/CameraDock.h"
#include "viewer/docks/StatisticsDock.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/StatusFormat.h"
#include "viewer/models/TransferFunction.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
void
usage(FILE* to)
{
  std::fprintf(to,
               "usage: panel_screenshot VOLUME OUT.png [--expand CHANNELS]\n"
               "  Saves the appearance, camera and statistics panels of VOLUME as a PNG.\n"
               "  --expand CHANNELS  open the first CHANNELS channel sections (default 2)\n");
}
} // namespace

int
main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Quillmere");
  QApplication::setApplicationName("Brightfold");

  QStringList positional;
  int expand = 2;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      usage(stdout);
      return 0;
    }
    if (args[i] == "--expand" && i + 1 < args.size()) {
      bool ok = false;
      expand = args[++i].toInt(&ok);
      if (!ok || expand < 0) {
        usage(stderr);
        return 1;
      }
    } else if (args[i].startsWith("-")) {
      usage(stderr);
      return 1;
    } else {
      positional << args[i];
    }
  }
  if (positional.size() != 2) {
    usage(stderr);
    return 1;
  }

  auto volume = TiffVolumeReader::loadVolume(positional[0].toStdString());
  if (!volume) {
    std::fprintf(stderr, "panel_screenshot: cannot read %s\n", positional[0].toLocal8Bit().constData());
    return 1;
  }

  // The main window's state and the order of its open.
  QCameraModel camera;
  QTransferFunction transferFunction;
  RenderSettings renderSettings;
  Scene scene;
  scene.initLights();

  QWidget host;
  host.setWindowTitle("Brightfold panels");
  auto* row = new QHBoxLayout(&host);
  auto* appearance = new QAppearanceDockWidget(&host, &transferFunction, &renderSettings);
  auto* right = new QVBoxLayout();
  auto* cameraDock = new QCameraDockWidget(&host, &camera, &renderSettings);
  auto* statistics = new QStatisticsDockWidget(&host);
  right->addWidget(cameraDock);
  right->addWidget(statistics, 1);
  row->addWidget(appearance, 1);
  row->addLayout(right);
  transferFunction.SetRenderSettings(&renderSettings); // as the 3-D view does

  scene.volume = volume;
  scene.initSceneFromImage(volume);
  appearance->OnNewImage(&scene);
  RenderStatus status;
  statistics->Attach(&status);
  EmitVolumeInfo(status, QFileInfo(positional[0]).fileName(), *volume);
  emit status.StatisticChanged("Performance", "No. Iterations", "0", "", "");
  emit status.RenderBegin();

  QAppearanceSettingsWidget* settings = appearance->settingsWidget();
  settings->findChild<Section*>("lightingSection")->setExpanded(true);
  const auto& sections = settings->channelSections();
  for (size_t i = 0; i < sections.size() && static_cast<int>(i) < expand; ++i) {
    sections[i]->setExpanded(true);
  }

  host.resize(900, 1150);
  host.show();
  // Let the window be mapped and laid out before grabbing it.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 500) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  const QImage image = host.grab().toImage();
  if (!image.save(positional[1], "PNG")) {
    std::fprintf(stderr, "panel_screenshot: cannot write %s\n", positional[1].toLocal8Bit().constData());
    return 2;
  }
  std::printf("%s: %d x %d (device pixel ratio %.0f)\n",
              positional[1].toLocal8Bit().constData(),
              image.width(),
              image.height(),
              image.devicePixelRatio());
  return 0;
}
