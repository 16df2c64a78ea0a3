/*
 * Builds the three panels and passes the window's later requests on to them. ViewerDocks holds
 * plain QDockWidget pointers, so each forwarding function casts back to the concrete panel class
 * and silently does nothing when the pointer is null or of another class.
 */
#include "viewer/ViewerDocks.h"

#include "viewer/docks/AppearanceDock.h"
#include "viewer/docks/AppearanceSettingsWidget.h"
#include "viewer/docks/CameraDock.h"
#include "viewer/docks/StatisticsDock.h"

#include <QMainWindow>

ViewerDocks
createViewerDocks(QMainWindow* window,
                  QCameraModel* cameraModel,
                  QTransferFunction* transferFunction,
                  RenderSettings* renderSettings)
{
  ViewerDocks docks;
  docks.camera = new QCameraDockWidget(window, cameraModel, renderSettings);
  docks.appearance = new QAppearanceDockWidget(window, transferFunction, renderSettings);
  // No status source is passed here; attachStatistics supplies it later.
  docks.statistics = new QStatisticsDockWidget(window);
  return docks;
}

void
showNewImage(const ViewerDocks& docks, Scene* scene)
{
  if (auto* appearance = qobject_cast<QAppearanceDockWidget*>(docks.appearance)) {
    appearance->OnNewImage(scene);
  }
}

void
onRenderSettingsEdited(const ViewerDocks& docks, QObject* context, std::function<void()> onEdited)
{
  if (auto* appearance = qobject_cast<QAppearanceDockWidget*>(docks.appearance)) {
    // Each call adds another connection, so registering twice runs both callbacks per edit. Qt
    // drops the connection when the settings widget or context is destroyed.
    QObject::connect(
      appearance->settingsWidget(), &QAppearanceSettingsWidget::Edited, context, std::move(onEdited));
  }
}

void
attachStatistics(const ViewerDocks& docks, RenderStatus* status)
{
  if (auto* statistics = qobject_cast<QStatisticsDockWidget*>(docks.statistics)) {
    statistics->Attach(status);
  }
}
