/*
 * Builds the viewer's main window around one 3-D view and one scene, and carries out opening,
 * saving and layout storage. The camera model, transfer function and render settings are members
 * whose addresses go to both the docks and the view, so an edit in a panel and a loaded state act
 * on the same objects. The ways to open a volume meet in openVolume, which reads the file in the
 * background under a progress dialog and touches the scene only once an image is there. Saving
 * goes the other way: the state is collected from the live objects and written as JSON or Python.
 * Recent files, the last directory and the window layout persist through QSettings.
 */
#include "viewer/MainWindow.h"

#include "renderlib/core/Logging.h"
#include "renderlib/scene/VolumeDefaults.h"
#include "renderlib/volume/ImageChannel.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/BackgroundVolumeLoad.h"
#include "viewer/models/StatusFormat.h"
#include "viewer/state/PythonScriptExport.h"
#include "viewer/state/ViewerStateApply.h"
#include "viewer/view/GLView3D.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

namespace {

// Built anew at each call from the application's organization and application names, so both must
// be set before the window is constructed; otherwise reads and writes would go to a different
// store.
QSettings
userSettings()
{
  return QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// Looks only at the name, not the content: "a.JSON" counts as a state file, while a state saved
// without the suffix would be opened as a volume.
bool
isViewerStateFile(const QString& path)
{
  return path.endsWith(".json", Qt::CaseInsensitive);
}

// How often the progress dialog looks at the reading thread.
constexpr int kLoadPollMs = 20;
// A load that ends sooner shows no dialog at all.
constexpr int kProgressDialogDelayMs = 300;

} // namespace

// The order of the steps matters: menus and toolbar add the actions, the docks add their toggles
// to the View menu, and the view's edit hook needs the docks. The stored layout comes last, since
// restoreState can only place toolbars and docks that already exist under their object names.
MainWindow::MainWindow(QWidget* parent)
  : QMainWindow(parent)
{
  // 2. The frame.
  if (objectName().isEmpty()) {
    setObjectName("zendriClass");
  }
  resize(1280, 720);
  auto* menu = new QMenuBar(this);
  menu->setObjectName("menuBar");
  setMenuBar(menu);
  m_toolBar = new QToolBar(this);
  m_toolBar->setObjectName("mainToolBar");
  addToolBar(m_toolBar);
  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  setCentralWidget(central);
  auto* status = new QStatusBar(this);
  status->setObjectName("statusBar");
  setStatusBar(status);
  setWindowTitle(QCoreApplication::translate("zendriClass", "zendri"));

  // 3.-7.
  createActions();
  createMenus();
  createToolbars();
  createDockWindows();
  // This replaces QMainWindow's default options instead of adding to them, so docks can be tabbed
  // but are neither animated nor nested.
  setDockOptions(QMainWindow::AllowTabbedDocks);

  // 8. The central area: one tab holding the 3-D view.
  central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  m_tabs = new QTabWidget(central);
  layout->addWidget(m_tabs);
  // QMainWindow owns its central widget, so this call also disposes of the placeholder installed
  // above; no pointer to that one may be kept.
  setCentralWidget(central);
  // Connected before the first tab exists, so addTab below already reports the view through
  // tabChanged. That path enables the reset action, which createActions must have made by then.
  connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);

  m_glView = new GLView3D(&m_cameraModel, &m_transferFunction, &m_renderSettings, this);
  connect(m_glView, &GLView3D::ChangedRenderer, this, &MainWindow::OnUpdateRenderer);
  connect(m_glView, &GLView3D::FrameRendered, this, &MainWindow::showFrameStatus);
  // Most panel edits only raise a dirty bit: the view paints them at once.
  onRenderSettingsEdited(m_docks, m_glView, [view = m_glView] { view->OnRenderSettingsEdited(); });
  m_glView->setObjectName("glcontainer");
  m_glView->setMinimumSize(256, 512);
  // The tab text stands until a volume is opened; openVolume then writes the file name to tab 0,
  // so this view has to stay the first tab.
  m_tabs->addTab(m_glView, "None");
  m_currentView = m_glView;

  m_renderStatusLabel = new QLabel(this);
  m_renderStatusLabel->setObjectName("renderStatus");
  statusBar()->addPermanentWidget(m_renderStatusLabel);

  // 9.-10.
  setWindowTitle(QCoreApplication::organizationName() + " " + QCoreApplication::applicationName() + " " +
                 QCoreApplication::applicationVersion());
  m_scene.initLights();
  resize(1280, 720);

  setAcceptDrops(true);
  restoreLayout();
}

// Clearing the list runs each load's destructor, which joins its thread, so leaving the program
// can take as long as the reads still under way.
MainWindow::~MainWindow()
{
  // Abandoned loads still reading hold no pointer into the window; wait for them so no
  // reading thread outlives the program's objects.
  m_abandonedLoads.clear();
}

// Creates the actions once so that menu and toolbar share the same objects: disabling one, as
// viewFocusChanged does with the reset action, takes effect wherever it is shown. The window is
// their parent and deletes them.
void
MainWindow::createActions()
{
  m_openAction = new QAction(tr("&Open volume..."), this);
  m_openAction->setShortcuts(QKeySequence::Open);
  m_openAction->setStatusTip(tr("Open an existing volume file"));
  // The empty qOverload picks the open() that asks for a file; the signal's checked flag is
  // dropped.
  connect(m_openAction, &QAction::triggered, this, qOverload<>(&MainWindow::open));

  m_openJsonAction = new QAction(tr("Open json..."), this);
  m_openJsonAction->setStatusTip(tr("Open an existing json settings file"));
  connect(m_openJsonAction, &QAction::triggered, this, qOverload<>(&MainWindow::openJson));

  m_quitAction = new QAction(tr("&Quit"), this);
  m_quitAction->setShortcuts(QKeySequence::Quit);
  m_quitAction->setStatusTip(tr("Quit the application"));
  connect(m_quitAction, &QAction::triggered, this, &MainWindow::quit);

  m_viewResetAction = new QAction(tr("&Reset"), this);
  m_viewResetAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));
  m_viewResetAction->setStatusTip(tr("Reset the current view"));
  connect(m_viewResetAction, &QAction::triggered, this, &MainWindow::view_reset);

  m_saveJsonAction = new QAction(tr("&Save to json"), this);
  m_saveJsonAction->setStatusTip(tr("Save a file containing all render settings and loaded volume path"));
  connect(m_saveJsonAction, &QAction::triggered, this, &MainWindow::saveJson);

  m_savePythonAction = new QAction(tr("&Save to python script"), this);
  m_savePythonAction->setStatusTip(
    tr("Save a python script containing all render settings and loaded volume path"));
  connect(m_savePythonAction, &QAction::triggered, this, &MainWindow::savePython);

  m_toggleCameraProjectionAction = new QAction(tr("Persp/Ortho"), this);
  m_toggleCameraProjectionAction->setStatusTip(
    tr("Toggle perspective and orthographic camera projection modes"));
  connect(m_toggleCameraProjectionAction, &QAction::triggered, this, &MainWindow::view_toggleProjection);

  m_saveImageAction = new QAction(tr("&Save image..."), this);
  m_saveImageAction->setStatusTip(tr("Save the current render to an image file"));
  connect(m_saveImageAction, &QAction::triggered, this, &MainWindow::saveImage);
}

void
MainWindow::createMenus()
{
  m_fileMenu = menuBar()->addMenu(tr("&File"));
  m_fileMenu->addAction(m_openAction);
  m_fileMenu->addAction(m_openJsonAction);
  m_fileMenu->addSeparator();
  m_fileMenu->addSeparator();
  m_fileMenu->addAction(m_saveImageAction);
  m_fileMenu->addAction(m_saveJsonAction);
  m_fileMenu->addAction(m_savePythonAction);
  m_fileMenu->addSeparator();
  m_fileMenu->addAction(m_quitAction);

  m_recentMenu = new QMenu(tr("Recent..."), this);
  // The entries are filled each time the submenu is about to show, so addRecentFile need only
  // update the settings and not the menu.
  connect(m_recentMenu, &QMenu::aboutToShow, this, &MainWindow::updateRecentFileActions);
  // addMenu returns the action that stands for the submenu; hiding that action is how
  // setRecentVisible takes the whole submenu away.
  m_recentFileSubMenuAct = m_fileMenu->addMenu(m_recentMenu);
  // A fixed set of hidden entries is made here and reused: updateRecentFileActions only changes
  // their text, data and visibility. They share one slot, which tells them apart by the sender.
  for (QAction*& action : m_recentFileActions) {
    action = m_recentMenu->addAction(QString(), this, &MainWindow::openRecentFile);
    action->setShortcut(QKeySequence());
    action->setVisible(false);
  }
  m_recentFileSeparator = m_fileMenu->addSeparator();

  QSettings settings = userSettings();
  // Only the array's size is wanted, and it is 0 when nothing was stored. endArray must still
  // follow, or later keys on this object would be looked up inside the array.
  const int stored = settings.beginReadArray("recentFileList");
  settings.endArray();
  setRecentVisible(stored > 0);

  m_viewMenu = menuBar()->addMenu(tr("&View"));
  m_fileMenu->addSeparator();
}

void
MainWindow::createToolbars()
{
  m_toolBar->addAction(m_openAction);
  m_toolBar->addAction(m_openJsonAction);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_saveImageAction);
  m_toolBar->addAction(m_saveJsonAction);
  m_toolBar->addAction(m_savePythonAction);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_viewResetAction);
  m_toolBar->addAction(m_toggleCameraProjectionAction);
}

// Must run after createMenus, because the docks' show and hide actions go into m_viewMenu.
void
MainWindow::createDockWindows()
{
  m_docks = createViewerDocks(this, &m_cameraModel, &m_transferFunction, &m_renderSettings);
  // Object names let the saved dock layout find each dock again.
  m_docks.camera->setObjectName("cameraDock");
  m_docks.appearance->setObjectName("appearanceDock");
  m_docks.statistics->setObjectName("statisticsDock");
  for (QDockWidget* dock : { m_docks.camera, m_docks.appearance, m_docks.statistics }) {
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
  }
  addDockWidget(Qt::RightDockWidgetArea, m_docks.camera);
  addDockWidget(Qt::LeftDockWidgetArea, m_docks.appearance);
  // Splitting the camera dock also adds the statistics dock to the window, below the camera on the
  // right, so it needs no addDockWidget call. The camera dock has to be placed first.
  splitDockWidget(m_docks.camera, m_docks.statistics, Qt::Vertical);

  m_viewMenu->addSeparator();
  m_viewMenu->addAction(m_docks.camera->toggleViewAction());
  m_viewMenu->addSeparator();
  m_viewMenu->addAction(m_docks.appearance->toggleViewAction());
  m_viewMenu->addSeparator();
  m_viewMenu->addAction(m_docks.statistics->toggleViewAction());
}

// Geometry and dock layout are restored independently, so failure of one does not cost the other.
// On a first run both values are empty and are skipped without a warning, leaving the 1280 x 720
// default and the built-in dock arrangement.
void
MainWindow::restoreLayout()
{
  QSettings settings = userSettings();
  const QByteArray geometry = settings.value("geometry").toByteArray();
  const QByteArray state = settings.value("windowState").toByteArray();
  if (!geometry.isEmpty() && !restoreGeometry(geometry)) {
    LOG_WARNING << "The stored window geometry could not be restored; using the default size";
  }
  if (!state.isEmpty() && !restoreState(state)) {
    LOG_WARNING << "The stored dock layout could not be restored; using the default layout";
  }
}

// Stores the two values restoreLayout reads, under the same keys. It runs when the window closes,
// which is why quit() calls close().
void
MainWindow::closeEvent(QCloseEvent* event)
{
  QSettings settings = userSettings();
  settings.setValue("geometry", saveGeometry());
  settings.setValue("windowState", saveState());
  QMainWindow::closeEvent(event);
}

// Limits how often the label changes while frames stream in. If frames 1, 2 and 3 arrive within
// one interval, 1 is shown at once, 2 is stored, 3 overwrites it, and the timer then shows 3. The
// time is given to one decimal, so 16.67 reads as 16.7 ms.
void
MainWindow::showFrameStatus(int iterations, double frameMs)
{
  const QString text = tr("Iterations: %1   Frame: %2 ms").arg(iterations).arg(frameMs, 0, 'f', 1);
  if (m_frameStatusTimer.isActive()) {
    m_pendingFrameStatus = text;
    return;
  }
  // The first frame after a pause shows at once; the frames that follow it within the
  // interval only leave their text for the timer.
  m_renderStatusLabel->setText(text);
  m_pendingFrameStatus.clear();
  m_frameStatusTimer.start(kFrameStatusIntervalMs, this);
}

// Second half of the throttling in showFrameStatus. The timer repeats for as long as each interval
// leaves a text behind, and stops after the first interval without one.
void
MainWindow::timerEvent(QTimerEvent* event)
{
  // Timers started by the base class arrive here too and must be passed on.
  if (event->timerId() != m_frameStatusTimer.timerId()) {
    QMainWindow::timerEvent(event);
    return;
  }
  if (m_pendingFrameStatus.isEmpty()) {
    // No frame during the interval: the next one shows at once.
    m_frameStatusTimer.stop();
    return;
  }
  m_renderStatusLabel->setText(m_pendingFrameStatus);
  // Emptying the text marks it as shown; otherwise the next tick would take it for a new frame and
  // the timer would never stop.
  m_pendingFrameStatus.clear();
}

// --- Opening ---------------------------------------------------------------------

void
MainWindow::open()
{
  QSettings settings = userSettings();
  const QString dir = settings.value("recentDirectory").toString();
  const QString file = QFileDialog::getOpenFileName(
    this, tr("Open Volume"), dir, QString(), nullptr, QFileDialog::DontResolveSymlinks);
  // An empty name means the dialog was cancelled.
  if (!file.isEmpty()) {
    open(file, nullptr);
  }
}

// Returns at once and opens the file from the event loop. The path is captured by value because
// the caller's string may be gone by then, and with the window as context the call is dropped if
// the window is destroyed first.
void
MainWindow::openLater(const QString& path)
{
  QTimer::singleShot(0, this, [this, path]() {
    if (isViewerStateFile(path)) {
      openJson(path);
    } else {
      open(path, nullptr);
    }
  });
}

// Returns immediately, with the box still on screen. The box deletes itself when closed, so
// callers get no pointer to it. An empty title falls back to the one for volumes, and an empty
// reason leaves just the path.
void
MainWindow::showOpenFailure(const QString& path, const QString& reason, const QString& title)
{
  auto* box = new QMessageBox(QMessageBox::Warning,
                              title.isEmpty() ? tr("Open Volume") : title,
                              tr("Could not open %1").arg(QFileInfo(path).fileName()),
                              QMessageBox::Ok,
                              this);
  box->setObjectName("openFailedMessage");
  box->setInformativeText(path + (reason.isEmpty() ? QString() : "\n\n" + reason));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Not exec(): the window goes on painting, and a test can find and close the box.
  box->open();
}

// Looks synchronous to the caller but runs a nested event loop, so the window keeps painting and
// other slots can run before it returns. Null is returned both for a failed read and for a
// cancelled one: cancelled tells them apart, and errorText is set only for the failure.
std::shared_ptr<ImageXYZC>
MainWindow::loadWithProgress(const QString& path, QString& errorText, bool& cancelled)
{
  cancelled = false;
  auto load = std::make_unique<BackgroundVolumeLoad>(path);

  QProgressDialog progress(tr("Opening %1").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 100, this);
  progress.setObjectName("loadProgress");
  progress.setWindowTitle(tr("Open Volume"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(kProgressDialogDelayMs);
  // With automatic close and reset off, the dialog stays until this function ends, whatever value
  // it is given.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);

  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&]() {
    // Cancel first: what the user asked for wins over a load that just ended.
    if (progress.wasCanceled()) {
      cancelled = true;
      loop.quit();
      return;
    }
    if (load->isDone()) {
      loop.quit();
      return;
    }
    // The reader can report 100 while its thread is still preparing texels, so the bar is held at
    // 99 until isDone() ends the loop.
    progress.setValue(std::min(load->percent(), 99));
  });
  // Ends the loop at the click instead of at the next poll, up to 20 ms later.
  connect(&progress, &QProgressDialog::canceled, &loop, [&]() {
    cancelled = true;
    loop.quit();
  });
  poll.start(kLoadPollMs);
  if (!load->isDone()) {
    loop.exec();
  }
  poll.stop();
  // The loop also ends when the application quits (every event loop is told to): the
  // read is then abandoned like a cancelled one.
  if (!cancelled && !load->isDone()) {
    cancelled = true;
  }

  if (cancelled) {
    load->cancel();
    LOG_INFO << "Opening " << path.toStdString() << " cancelled";
    // Destroying an unfinished load here would join its thread and freeze the window until the
    // read ended. It is parked in m_abandonedLoads instead, and a later openVolume or the
    // destructor releases it. A finished load can go right here.
    if (!load->isDone()) {
      m_abandonedLoads.push_back(std::move(load));
    }
    return nullptr;
  }
  std::shared_ptr<ImageXYZC> image = load->takeImage();
  if (!image) {
    errorText = load->errorText();
  }
  return image;
}

// A given state is applied from inside openVolume, and only if the volume loads. The lambda keeps
// the bare pointer, which is enough because openVolume calls it before returning and does not
// store it.
bool
MainWindow::open(const QString& file, const ViewerState* v)
{
  if (!v) {
    return openVolume(file, nullptr);
  }
  return openVolume(file, [this, v]() { applyViewerState(*v); });
}

// Runs in two phases. Until the image is there, a refusal, a missing file, a failed read or a
// cancel returns false and leaves scene, view and current path untouched. After that nothing
// returns early, and scene, camera, settings, view, docks and recent list are brought in line with
// the new volume in that order.
bool
MainWindow::openVolume(const QString& file, const std::function<void()>& applyState)
{
  // Finished abandoned loads have dropped their images; let their threads go.
  m_abandonedLoads.erase(
    std::remove_if(m_abandonedLoads.begin(),
                   m_abandonedLoads.end(),
                   [](const std::unique_ptr<BackgroundVolumeLoad>& l) { return l->isDone(); }),
    m_abandonedLoads.end());
  // The nested event loop of the load lets another open arrive here, for example through
  // openLater. It is refused, not queued, because two opens would interleave their changes to the
  // one scene.
  if (m_loading) {
    LOG_WARNING << "Still opening a volume; " << file.toStdString() << " not opened";
    return false;
  }

  const QFileInfo info(file);
  if (!info.exists()) {
    LOG_DEBUG << "Failed to open " << file.toStdString();
    showOpenFailure(file, tr("There is no such file."));
    return false;
  }
  LOG_DEBUG << "Attempting to open " << file.toStdString();

  m_loading = true;
  QString errorText;
  bool cancelled = false;
  std::shared_ptr<ImageXYZC> image = loadWithProgress(file, errorText, cancelled);
  m_loading = false;
  if (!image) {
    // The reader has logged why; the window stays as it was.
    if (!cancelled) {
      showOpenFailure(file, errorText);
    }
    return false;
  }

  m_scene.volume = image;
  m_scene.initSceneFromImage(image);
  // Has to come before applyState: a saved state brings its own camera, which a later reset would
  // overwrite.
  m_glView->resetCamera(m_scene);
  // The defaults the export tool and the server give this volume's shape, for what the
  // user has not set in the panel; a state then overrides what it holds.
  fitUnchosenSettingsToVolume(*image, m_renderSettings);
  if (applyState) {
    applyState();
  }
  // The density travels through the appearance notifier, which the view copies back
  // into the render settings at every appearance edit: it must hold the value now in
  // force (this also shows it in the panel).
  m_transferFunction.SetDensityScale(m_renderSettings.densityScale);
  m_renderSettings.dirtyFlags.SetDirty(RenderParamsDirty);
  m_glView->setScene(&m_scene);

  const QString fileName = info.fileName();
  m_tabs->setTabText(0, fileName);
  showNewImage(m_docks, &m_scene);
  // The source can be null, and the statistics panel is then attached to none. Attaching has to
  // precede EmitVolumeInfo, because signals sent without a listener are lost and the Volume rows
  // would not appear.
  RenderStatus* status = m_glView->statusSource();
  attachStatistics(m_docks, status);
  if (status) {
    EmitVolumeInfo(*status, fileName, *image);
  }
  // Set only after success, so that after a failed open a saved state still names the volume that
  // is on screen.
  m_currentFilePath = file;
  addRecentFile(file);
  QSettings settings = userSettings();
  // Both open dialogs start here next time; for /data/cells.tif the stored value is /data.
  settings.setValue("recentDirectory", info.absoluteDir().absolutePath());
  return true;
}

void
MainWindow::openJson()
{
  QSettings settings = userSettings();
  const QString dir = settings.value("recentDirectory").toString();
  const QString file = QFileDialog::getOpenFileName(
    this, tr("Open json"), dir, QString(), nullptr, QFileDialog::DontResolveSymlinks);
  if (!file.isEmpty()) {
    openJson(file);
  }
}

// Reads the JSON twice on purpose: first into a throwaway state, just to check it and learn the
// volume's name, then from the same bytes once that volume is open. A relative name is resolved
// against the state file's directory, so "cells.tif" in /data/a.json opens /data/cells.tif.
bool
MainWindow::openJson(const QString& path)
{
  const QString title = tr("Open json");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("Couldn't open json file.");
    showOpenFailure(path, file.errorString(), title);
    return false;
  }
  const QByteArray json = file.readAll();
  // Checked before the volume is read: a file that cannot be applied changes nothing.
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  QString reason;
  // The checks run from syntax to root type to name, and the first that fails supplies the reason;
  // an empty reason means the file can be used.
  if (parse.error != QJsonParseError::NoError) {
    reason = tr("not valid JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset);
  } else if (!doc.isObject()) {
    reason = tr("not a JSON object");
  }
  ViewerState named;
  if (reason.isEmpty()) {
    readViewerStateJson(doc, named);
    if (named.name.isEmpty()) {
      reason = tr("it names no volume (no \"name\")");
    }
  }
  if (!reason.isEmpty()) {
    LOG_WARNING << "Viewer state " << path.toStdString() << " not opened: " << reason.toStdString();
    showOpenFailure(path, reason, title);
    return false;
  }
  // A saved state holds an absolute path; a hand-written one may name the volume beside it.
  const QString volume = QFileInfo(named.name).isRelative()
                           ? QFileInfo(path).absoluteDir().absoluteFilePath(named.name)
                           : named.name;
  // Capturing json and path by reference is sound because openVolume runs the callback before it
  // returns. The state is applied over the new volume's defaults, so keys the file lacks keep
  // those.
  return openVolume(volume, [this, &json, &path]() {
    QString error;
    if (!applyViewerStateFile(json, m_scene, m_glView->camera(), m_renderSettings, m_cameraModel, &error)) {
      // Not reached for bytes checked above; logged all the same.
      LOG_WARNING << "Viewer state " << path.toStdString() << " not applied: " << error.toStdString();
    }
  });
}

// The leading :: is needed because the member of the same name hides the free function. The free
// function changes the shared objects, and the view is then told of the edit.
void
MainWindow::applyViewerState(const ViewerState& state)
{
  ::applyViewerState(state, m_scene, m_glView->camera(), m_renderSettings, m_cameraModel);
  m_glView->OnRenderSettingsEdited();
}

// Common source of the JSON, Python and debug output, so the three describe the same state. The
// picture size is the view widget's size in Qt's device-independent pixels, and the path is empty
// until a first volume has been opened.
ViewerState
MainWindow::collectViewerState() const
{
  return ::collectViewerState(m_currentFilePath,
                              glm::ivec2(m_glView->width(), m_glView->height()),
                              m_scene,
                              m_glView->camera(),
                              m_renderSettings,
                              m_cameraModel);
}

// --- Saving ----------------------------------------------------------------------

QString
MainWindow::imageFileFilter(const QList<QByteArray>& writerFormats)
{
  // Offers a fixed choice of formats in a fixed order, reduced to those the image writers support.
  // Writers "PNG", "bmp" and "tif" give "PNG (*.png);;TIF (*.tif)". The comparison ignores case
  // but needs the whole name, so "jpeg" alone does not bring in the jpg entry.
  QStringList entries;
  for (const char* format : { "png", "jpg", "tif" }) {
    const bool present = std::any_of(writerFormats.begin(), writerFormats.end(), [&](const QByteArray& f) {
      return QString::fromLatin1(f).compare(QLatin1String(format), Qt::CaseInsensitive) == 0;
    });
    if (present) {
      entries << QString(format).toUpper() + " (*." + format + ")";
    }
  }
  return entries.join(";;");
}

void
MainWindow::saveImage()
{
  const QString filter = imageFileFilter(QImageWriter::supportedImageFormats());
  const QString file = QFileDialog::getSaveFileName(this, tr("Save Image"), QString(), filter);
  if (!file.isEmpty()) {
    saveImageTo(file);
  }
}

// Returns false when there is no view, when the capture is empty or when writing fails. QImage
// picks the format from the file name's suffix.
bool
MainWindow::saveImageTo(const QString& path)
{
  const QImage image = m_currentView ? m_currentView->captureImage() : QImage();
  if (image.isNull()) {
    LOG_WARNING << "No image to save to " << path.toStdString();
    return false;
  }
  return image.save(path);
}

void
MainWindow::saveJson()
{
  const QString file = QFileDialog::getSaveFileName(this, tr("Save Json"), QString(), tr("json (*.json)"));
  if (!file.isEmpty()) {
    saveJsonTo(file);
  }
}

bool
MainWindow::saveJsonTo(const QString& path)
{
  const QJsonDocument doc = writeViewerStateJson(collectViewerState());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qWarning("Couldn't open save file.");
    return false;
  }
  const QByteArray bytes = doc.toJson(QJsonDocument::Indented);
  // write returns the number of bytes taken, or -1 on error, so a short write is also reported as
  // failure.
  return file.write(bytes) == bytes.size();
}

void
MainWindow::savePython()
{
  const QString file = QFileDialog::getSaveFileName(this, tr("Save Python"), QString(), tr("py (*.py)"));
  if (!file.isEmpty()) {
    savePythonTo(file);
  }
}

bool
MainWindow::savePythonTo(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qWarning("Couldn't open save file.");
    return false;
  }
  const QByteArray bytes = writePythonScript(collectViewerState()).toUtf8();
  return file.write(bytes) == bytes.size();
}

void
MainWindow::dumpStateToJson()
{
  const QJsonDocument doc = writeViewerStateJson(collectViewerState());
  LOG_DEBUG << doc.toJson(QJsonDocument::Indented).toStdString();
}

// --- Recent files ----------------------------------------------------------------

QStringList
MainWindow::readRecentFileList() const
{
  // Returns the paths in stored order, which addRecentFile keeps newest first. With nothing stored
  // the count is 0 and the list is empty.
  QSettings settings = userSettings();
  QStringList files;
  const int n = settings.beginReadArray("recentFileList");
  for (int i = 0; i < n; ++i) {
    settings.setArrayIndex(i);
    files << settings.value("file").toString();
  }
  settings.endArray();
  return files;
}

void
MainWindow::setRecentVisible(bool visible)
{
  m_recentFileSubMenuAct->setVisible(visible);
  m_recentFileSeparator->setVisible(visible);
}

// Moves the path to the front without duplicating it: with a, b, c stored, opening c gives c, a,
// b. Opening c again yields the same list, and the settings are not rewritten. Paths are compared
// as text, so two spellings of one file count as two entries.
void
MainWindow::addRecentFile(const QString& path)
{
  const QStringList read = readRecentFileList();
  QStringList files = read;
  files.removeAll(path);
  files.prepend(path);
  if (files != read) {
    QSettings settings = userSettings();
    settings.beginWriteArray("recentFileList");
    for (int i = 0; i < files.size(); ++i) {
      settings.setArrayIndex(i);
      settings.setValue("file", files[i]);
    }
    settings.endArray();
  }
  setRecentVisible(!files.isEmpty());
}

void
MainWindow::updateRecentFileActions()
{
  const QStringList files = readRecentFileList();
  // Caps what is shown, not what is stored: entries beyond kMaxRecentFiles stay in the settings
  // but get no menu action.
  const int shown = std::min(static_cast<int>(files.size()), kMaxRecentFiles);
  for (int i = 0; i < kMaxRecentFiles; ++i) {
    QAction* action = m_recentFileActions[static_cast<size_t>(i)];
    if (i < shown) {
      action->setText(tr("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
      // The text holds only the file name, so the full path travels in the action's data, where
      // openRecentFile picks it up. The ampersand makes the number a keyboard mnemonic.
      action->setData(files[i]);
      action->setVisible(true);
    } else {
      action->setVisible(false);
    }
  }
}

void
MainWindow::openRecentFile()
{
  // sender() is set only while a signal is being delivered, so a direct call finds no action and
  // does nothing.
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) {
    return;
  }
  const QString path = action->data().toString();
  // Such entries are ignored without a message; the match is case-sensitive.
  if (path.endsWith(".obj")) {
    return;
  }
  open(path, nullptr);
}

// --- View ------------------------------------------------------------------------

void
MainWindow::quit()
{
  // Going through close() delivers closeEvent, which stores the window layout.
  close();
}

void
MainWindow::view_reset()
{
  if (m_currentView) {
    m_currentView->resetCamera(m_scene);
  }
}

void
MainWindow::view_toggleProjection()
{
  if (m_currentView) {
    m_currentView->toggleProjection();
  }
}

// Qt reports index -1 when no tab is left. That case, and a tab holding some other widget, both
// become a null view.
void
MainWindow::tabChanged(int index)
{
  GLView3D* candidate = index >= 0 ? qobject_cast<GLView3D*>(m_tabs->currentWidget()) : nullptr;
  viewFocusChanged(candidate);
}

// m_currentView may become null here, which is why the slots that use it test it first. The early
// return makes repeated reports of the same view harmless.
void
MainWindow::viewFocusChanged(GLView3D* view)
{
  if (view == m_currentView) {
    return;
  }
  m_viewResetAction->setEnabled(view != nullptr);
  m_currentView = view;
}

// The status source comes from the view's current renderer, so after a switch the statistics panel
// has to be attached again or it would miss the new renderer's updates.
void
MainWindow::OnUpdateRenderer()
{
  if (m_currentView) {
    attachStatistics(m_docks, m_currentView->statusSource());
  }
}

// --- Drag and drop ---------------------------------------------------------------

void
MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first URL counts, here and in dropEvent. Leaving the event unaccepted makes the
  // window refuse the drag, which is also how drops are held off during a load.
  if (!m_loading && !urls.isEmpty() && urls.first().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void
MainWindow::dropEvent(QDropEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) {
    return;
  }
  event->acceptProposedAction();
  // After the drop has been answered: the open runs its own event loop.
  openLater(urls.first().toLocalFile());
}
