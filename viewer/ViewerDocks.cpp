#include "viewer/ViewerDocks.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>

// Until the panels are built, each dock is an empty frame with its title, so the
// window's layout, menus and saved dock state already have all three.
namespace {

QDockWidget*
placeholderDock(QMainWindow* window, const QString& title)
{
  auto* dock = new QDockWidget(title, window);
  auto* label = new QLabel(dock);
  label->setAlignment(Qt::AlignCenter);
  dock->setWidget(label);
  return dock;
}

} // namespace

ViewerDocks
createViewerDocks(QMainWindow* window, QCameraModel*, QTransferFunction*, RenderSettings*)
{
  ViewerDocks docks;
  docks.camera = placeholderDock(window, QMainWindow::tr("Camera"));
  docks.appearance = placeholderDock(window, QMainWindow::tr("Appearance"));
  docks.statistics = placeholderDock(window, QMainWindow::tr("Statistics"));
  return docks;
}

void
showNewImage(const ViewerDocks&, Scene*)
{
}

void
attachStatistics(const ViewerDocks&, RenderStatus*)
{
}
