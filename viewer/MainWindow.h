#pragma once

#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "viewer/ViewerDocks.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/TransferFunction.h"
#include "viewer/state/ViewerState.h"

#include <QBasicTimer>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class BackgroundVolumeLoad;
class GLView3D;
class ImageXYZC;
class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;

// The desktop viewer's frame: one 3-D view in a tab, the camera, appearance and
// statistics docks, the File and View menus, a tool bar and a status bar. Owns the
// viewer's interactive state (camera model, appearance notifier, render settings,
// Scene) and hands pointers to it to the view and the docks, which it outlives.
//
// User settings (QSettings of the application's organisation and name): the recent
// files ("recentFileList", most recent first, never shortened), the start directory of
// the open dialogs ("recentDirectory"), and the window's geometry and dock layout
// ("geometry", "windowState"; restored at construction, stored when the window closes).
//
// Opening reads the file on a thread of its own behind a progress dialog with Cancel;
// the window stays responsive. A file that cannot be read leaves everything as it was
// and tells the user in a message box.
//
// GUI thread only.
class MainWindow : public QMainWindow
{
  Q_OBJECT

public:
  static constexpr int kMaxRecentFiles = 8;
  // The status bar's iteration count and frame time change at most this often while the
  // view paints frame after frame; the last frame's values show once this much time has
  // passed after it.
  static constexpr int kFrameStatusIntervalMs = 250;

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // The filter of the save-image dialog: of PNG, JPG and TIF, in that order, those
  // among the writer formats (compared without case), joined by ";;".
  static QString imageFileFilter(const QList<QByteArray>& writerFormats);

  // Opens a file named on the command line or dropped on the window once the event
  // loop runs: a viewer state (".json", any case) with openJson, anything else with open.
  void openLater(const QString& path);
  // A viewer state from a file: opens the volume it names (a relative name is taken
  // from the file's directory) and applies the file to it, every key the file lacks
  // keeping what the volume and scene have. False, with a message box naming the file
  // and the reason and nothing changed, when it cannot be read, is not a JSON object or
  // names no volume; false when the volume does not open.
  bool openJson(const QString& path);
  // The save targets of the dialogs' slots; false when nothing was written.
  bool saveImageTo(const QString& path);
  bool saveJsonTo(const QString& path);
  bool savePythonTo(const QString& path);

  ViewerState collectViewerState() const;
  QStringList readRecentFileList() const;

  // For the tests and the benchmarks.
  GLView3D* view() const { return m_glView; }
  GLView3D* currentView() const { return m_currentView; }
  Scene& scene() { return m_scene; }
  RenderSettings& renderSettings() { return m_renderSettings; }
  QCameraModel& cameraModel() { return m_cameraModel; }
  QTransferFunction& transferFunction() { return m_transferFunction; }
  QTabWidget* tabWidget() const { return m_tabs; }
  const ViewerDocks& docks() const { return m_docks; }
  QMenu* fileMenu() const { return m_fileMenu; }
  QMenu* viewMenu() const { return m_viewMenu; }
  QMenu* recentMenu() const { return m_recentMenu; }
  QAction* recentMenuAction() const { return m_recentFileSubMenuAct; }
  QAction* recentSeparator() const { return m_recentFileSeparator; }
  const std::array<QAction*, kMaxRecentFiles>& recentFileActions() const { return m_recentFileActions; }
  QToolBar* toolBar() const { return m_toolBar; }
  QLabel* renderStatusLabel() const { return m_renderStatusLabel; }
  const QString& currentFilePath() const { return m_currentFilePath; }
  bool isLoading() const { return m_loading; }

public slots:
  void open();
  // Opens a volume file; with a state, applies it after framing. True when opened.
  bool open(const QString& file, const ViewerState* v = nullptr);
  void openJson();
  void openRecentFile();
  void updateRecentFileActions();
  void quit();
  void view_reset();
  void view_toggleProjection();
  void viewFocusChanged(GLView3D* view);
  void tabChanged(int index);
  void saveImage();
  void saveJson();
  void savePython();
  void dumpStateToJson();
  void OnUpdateRenderer();

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

private:
  void createActions();
  void createMenus();
  void createToolbars();
  void createDockWindows();
  void addRecentFile(const QString& path);
  void setRecentVisible(bool visible);
  // Reads the file off the GUI thread behind a progress dialog. Null when it could not
  // be read (errorText says why) or the user cancelled (cancelled is set).
  std::shared_ptr<ImageXYZC> loadWithProgress(const QString& path, QString& errorText, bool& cancelled);
  void showOpenFailure(const QString& path, const QString& reason, const QString& title = QString());
  // open() with what a state adds once the volume is framed (may be empty).
  bool openVolume(const QString& file, const std::function<void()>& applyState);
  void applyViewerState(const ViewerState& state);
  void restoreLayout();
  void showFrameStatus(int iterations, double frameMs);

  QCameraModel m_cameraModel;
  QTransferFunction m_transferFunction;
  RenderSettings m_renderSettings;
  Scene m_scene;
  QString m_currentFilePath;

  QTabWidget* m_tabs = nullptr;
  GLView3D* m_glView = nullptr;      // the tab's view (owned by the tab widget)
  GLView3D* m_currentView = nullptr; // the view the View menu acts on; may be null
  ViewerDocks m_docks;

  QMenu* m_fileMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QMenu* m_recentMenu = nullptr;
  QToolBar* m_toolBar = nullptr;
  QLabel* m_renderStatusLabel = nullptr;
  // A frame's status text waiting for the interval to end (every frame setting it would
  // lay out and repaint the status bar and upload it for the window's compose each
  // frame, on the GUI thread between the view's frames).
  QString m_pendingFrameStatus;
  QBasicTimer m_frameStatusTimer;

  QAction* m_openAction = nullptr;
  QAction* m_openJsonAction = nullptr;
  QAction* m_quitAction = nullptr;
  QAction* m_viewResetAction = nullptr;
  QAction* m_saveJsonAction = nullptr;
  QAction* m_savePythonAction = nullptr;
  QAction* m_toggleCameraProjectionAction = nullptr;
  QAction* m_saveImageAction = nullptr;
  std::array<QAction*, kMaxRecentFiles> m_recentFileActions{};
  QAction* m_recentFileSubMenuAct = nullptr;
  QAction* m_recentFileSeparator = nullptr;

  bool m_loading = false;
  // Loads the user cancelled, left to finish (the reader cannot be interrupted); their
  // images are dropped as soon as read. Waited for by the destructor.
  std::vector<std::unique_ptr<BackgroundVolumeLoad>> m_abandonedLoads;
};
