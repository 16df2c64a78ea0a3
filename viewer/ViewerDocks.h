#pragma once

#include <functional>

class QCameraModel;
class QDockWidget;
class QMainWindow;
class QObject;
class QTransferFunction;
class RenderStatus;
class Scene;
struct RenderSettings;

// The main window's three panels, made and driven through this one seam so the window
// does not depend on how each panel is built. The docks are children of the window
// (Qt deletes them); the models and settings are the window's and outlive them.
// GUI thread only.
struct ViewerDocks
{
  QDockWidget* camera = nullptr;
  QDockWidget* appearance = nullptr;
  QDockWidget* statistics = nullptr;
};

// Camera dock (camera model, render settings), appearance dock (appearance notifier,
// render settings) and statistics dock, parented to the window; not yet placed.
ViewerDocks createViewerDocks(QMainWindow* window,
                              QCameraModel* cameraModel,
                              QTransferFunction* transferFunction,
                              RenderSettings* renderSettings);

// The appearance panel rebuilds its controls for the scene's volume.
void showNewImage(const ViewerDocks& docks, Scene* scene);

// onEdited runs (on the GUI thread, while context lives) after every panel edit that
// raises a dirty bit in the render settings; the edits that go through the appearance
// notifier reach its listeners through the notifier instead.
void onRenderSettingsEdited(const ViewerDocks& docks, QObject* context, std::function<void()> onEdited);

// The statistics panel listens to this status source instead of the previous one.
void attachStatistics(const ViewerDocks& docks, RenderStatus* status);
