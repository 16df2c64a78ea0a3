// The main window with real widgets and a real GL context (under xvfb-run): what it
// builds, the recent-file list, the image filter, opening volumes and viewer states,
// and a file that cannot be read. The settings live in this program's own temporary
// location (see tests/support/TestMain.cpp), emptied before each test.
#include "renderlib/scene/VolumeDefaults.h"
#include "renderlib/volume/ImageXYZC.h"
#include "support/LogCapture.h"
#include "viewer/MainWindow.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/view/GLView3D.h"

#include <QAction>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// The window tests need a GL context, which they expect from an X server. Under another platform
// plugin, such as "offscreen", this gives false and SetUp skips the test instead of letting it
// fail.
bool
haveGlDisplay()
{
  return QGuiApplication::platformName() == "xcb";
}

// Polls the condition and runs the event loop for 10 ms between checks, so timers, paints and
// queued signals can make it true. A condition that already holds returns at once with no event
// processed. The limit is checked between polls, so a failing wait ends slightly after timeoutMs.
template<typename F>
bool
waitFor(F condition, int timeoutMs = 20000)
{
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) {
      return false;
    }
    QTest::qWait(10);
  }
  return true;
}

// Opens the store under the application's current names, so SetUp must set those names before the
// first call. Objects in one process that use the same store see each other's changes at once,
// which lets a test write here and the window read it.
QSettings
settings()
{
  return QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

void
storeRecentFiles(const QStringList& files)
{
  QSettings s = settings();
  // Clears what a longer earlier list left behind: storing one path after eleven would otherwise
  // keep the other ten elements in the store.
  s.remove("recentFileList");
  s.beginWriteArray("recentFileList");
  for (int i = 0; i < files.size(); ++i) {
    s.setArrayIndex(i);
    s.setValue("file", files[i]);
  }
  s.endArray();
  s.sync();
}

// Gives the texts in menu order, with "|" for a separator. Visibility is not consulted, so a
// hidden action is listed too.
QStringList
visibleTexts(const QList<QAction*>& actions)
{
  QStringList texts;
  for (QAction* a : actions) {
    texts << (a->isSeparator() ? QString("|") : a->text());
  }
  return texts;
}

// One generated 3-channel volume for the whole program (the generator is the
// project's own tool).
const QString&
sampleVolume()
{
  // Both statics last until the program ends, when the directory is deleted with the file. The
  // path is set after a successful run, so a failed one leaves it empty and the next caller tries
  // again.
  static QTemporaryDir dir;
  static QString path;
  if (path.isEmpty() && dir.isValid()) {
    const QString p = dir.filePath("cells.ome.tif");
    QProcess make;
    // The arguments are the output path and then the size: 48 × 40 × 16 voxels, small enough to
    // open quickly in nearly every test.
    make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { p, "48", "40", "16" });
    if (make.waitForFinished(60000) && make.exitCode() == 0) {
      path = p;
    }
  }
  return path;
}

// Gives each test an emptied settings store, its own temporary directory and a main window that is
// made on first use. Tests that need stored settings at start-up must therefore write them before
// they call window().
class MainWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!haveGlDisplay()) {
      // A skip in SetUp keeps the test body from running, but TearDown still runs, with m_window
      // still null.
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    // The names come first because settings() reads them: clearing before this would empty another
    // store. The version is part of the window title that the first test expects.
    QCoreApplication::setOrganizationName("Quillmere");
    QCoreApplication::setApplicationName("Brightfold");
    QCoreApplication::setApplicationVersion("0.0.4.2");
    // Without this, the recent files and the dock layout saved by one test would reach the next
    // one.
    settings().clear();
    ASSERT_TRUE(m_dir.isValid());
  }

  void TearDown() override
  {
    // Message boxes and dialogs left open belong to the window.
    m_window.reset();
  }

  // Makes and shows the window at the first call and returns the same one afterwards. After
  // m_window.reset() the next call makes a new window, which stands for a second start of the
  // program. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  MainWindow& window()
  {
    if (!m_window) {
      m_window = std::make_unique<MainWindow>();
      m_window->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    return *m_window;
  }

  QString volume()
  {
    const QString& p = sampleVolume();
    EXPECT_FALSE(p.isEmpty()) << "make_sample_volume failed";
    return p;
  }

  // Gives the sample volume another file name, for tests where the path matters and the content
  // does not. Use a new name for each call: QFile::copy does not overwrite an existing file.
  QString copyOfVolume(const QString& name)
  {
    const QString p = m_dir.filePath(name);
    QFile::copy(volume(), p);
    return p;
  }

  // Declared before m_window, so it is destroyed after it and the files outlive the window that
  // opened them.
  QTemporaryDir m_dir;
  std::unique_ptr<MainWindow> m_window;
};

TEST_F(MainWindowTest, BuildsItsFrameMenusActionsToolBarAndDocks)
{
  MainWindow& w = window();
  EXPECT_EQ(w.objectName(), "zendriClass");
  EXPECT_EQ(w.windowTitle(), "Quillmere Brightfold 0.0.4.2");
  EXPECT_NE(w.findChild<QWidget*>("menuBar"), nullptr);
  EXPECT_NE(w.findChild<QWidget*>("statusBar"), nullptr);
  ASSERT_NE(w.toolBar(), nullptr);
  EXPECT_EQ(w.toolBar()->objectName(), "mainToolBar");

  // One expected action. An empty QKeySequence means that the action must have no shortcut.
  struct ActionCase
  {
    const char* text;
    const char* tip;
    QKeySequence shortcut;
  };
  const ActionCase actions[] = {
    { "&Open volume...", "Open an existing volume file", QKeySequence(QKeySequence::Open) },
    { "Open json...", "Open an existing json settings file", QKeySequence() },
    { "&Quit", "Quit the application", QKeySequence(QKeySequence::Quit) },
    { "&Reset", "Reset the current view", QKeySequence("Ctrl+Shift+R") },
    { "&Save to json", "Save a file containing all render settings and loaded volume path", QKeySequence() },
    { "&Save to python script",
      "Save a python script containing all render settings and loaded volume path",
      QKeySequence() },
    { "Persp/Ortho", "Toggle perspective and orthographic camera projection modes", QKeySequence() },
    { "&Save image...", "Save the current render to an image file", QKeySequence() },
  };
  const QList<QAction*> all = w.findChildren<QAction*>();
  for (const ActionCase& c : actions) {
    SCOPED_TRACE(c.text);
    // Actions are found by their exact text, with the "&" that marks the mnemonic. The first match
    // is taken, so two actions with the same text could not be told apart here.
    auto it = std::find_if(all.begin(), all.end(), [&](QAction* a) { return a->text() == c.text; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ((*it)->statusTip(), c.tip);
    EXPECT_EQ((*it)->shortcut(), c.shortcut);
    EXPECT_TRUE((*it)->icon().isNull());
  }

  // "Recent..." is listed although nothing is stored yet: the submenu's action is in the menu from
  // the start, and the next test checks that it is hidden.
  EXPECT_EQ(visibleTexts(w.fileMenu()->actions()),
            QStringList({ "&Open volume...",
                          "Open json...",
                          "|",
                          "|",
                          "&Save image...",
                          "&Save to json",
                          "&Save to python script",
                          "|",
                          "&Quit",
                          "Recent...",
                          "|",
                          "|" }));
  EXPECT_EQ(visibleTexts(w.toolBar()->actions()),
            QStringList({ "&Open volume...",
                          "Open json...",
                          "|",
                          "&Save image...",
                          "&Save to json",
                          "&Save to python script",
                          "|",
                          "&Reset",
                          "Persp/Ortho" }));
  const ViewerDocks& d = w.docks();
  // The dock entries are compared with the docks' own titles, so renaming a dock does not break
  // this check, but changing their order does.
  EXPECT_EQ(
    visibleTexts(w.viewMenu()->actions()),
    QStringList(
      { "|", d.camera->windowTitle(), "|", d.appearance->windowTitle(), "|", d.statistics->windowTitle() }));
  EXPECT_EQ(w.dockWidgetArea(d.camera), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(d.statistics), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(d.appearance), Qt::LeftDockWidgetArea);
  EXPECT_EQ(w.dockOptions(), QMainWindow::AllowTabbedDocks);

  // There is a single tab, which holds the view from the start. Its text is "None" until a volume
  // is open, and later tests read it to learn whether an open took effect.
  ASSERT_EQ(w.tabWidget()->count(), 1);
  EXPECT_EQ(w.tabWidget()->tabText(0), "None");
  EXPECT_EQ(w.tabWidget()->widget(0), w.view());
  EXPECT_EQ(w.view()->objectName(), "glcontainer");
  EXPECT_EQ(w.currentView(), w.view());
  EXPECT_EQ(w.recentFileActions().size(), 8u);
}

TEST_F(MainWindowTest, AnEmptyRecentListHidesTheSubmenuUntilTheFirstOpen)
{
  MainWindow& w = window();
  // isVisible() on an action is its own property, so it can be checked without opening the menu.
  EXPECT_FALSE(w.recentMenuAction()->isVisible());
  EXPECT_FALSE(w.recentSeparator()->isVisible());
  ASSERT_TRUE(w.open(volume()));
  EXPECT_TRUE(w.recentMenuAction()->isVisible());
  EXPECT_TRUE(w.recentSeparator()->isVisible());
  EXPECT_EQ(w.readRecentFileList(), QStringList({ volume() }));
  EXPECT_EQ(settings().value("recentDirectory").toString(), QFileInfo(volume()).absolutePath());
}

TEST_F(MainWindowTest, ReopeningMovesToTheFrontAndAFrontEntryIsNotRewritten)
{
  const QString a = copyOfVolume("a.ome.tif");
  const QString b = copyOfVolume("b.ome.tif");
  // The file to reopen is stored last, so it has to move past two others: b, c, a becomes a, b, c.
  // The path in /elsewhere need not exist, because listing it does not open it.
  storeRecentFiles({ b, "/elsewhere/c.tif", a });
  MainWindow& w = window();
  EXPECT_TRUE(w.recentMenuAction()->isVisible());
  ASSERT_TRUE(w.open(a));
  EXPECT_EQ(w.readRecentFileList(), QStringList({ a, b, "/elsewhere/c.tif" }));

  // Already first: nothing is written back. An element stored as a list reads as an
  // empty string, so a rewrite would turn it into one.
  {
    QSettings st = settings();
    // Replaces the third element and leaves the first two as they are. The array's size is taken
    // from the highest index written, so index 2 makes it 3 again, which the last check of this
    // test relies on.
    st.beginWriteArray("recentFileList");
    st.setArrayIndex(2);
    st.setValue("file", QStringList({ "x", "y" }));
    st.endArray();
  }
  ASSERT_TRUE(w.open(a));
  QSettings st = settings();
  st.beginReadArray("recentFileList");
  st.setArrayIndex(2);
  // The list of two strings is still there, so the second open of the same file did not write the
  // array again.
  EXPECT_EQ(st.value("file").toStringList(), QStringList({ "x", "y" }));
  st.endArray();
  EXPECT_EQ(w.readRecentFileList().size(), 3);
}

// Separates what is shown from what is stored: the menu has eight actions, while the list may be
// longer.
TEST_F(MainWindowTest, TenStoredPathsShowTheFirstEightNumberedAndAllTenStay)
{
  QStringList files;
  for (int i = 0; i < 10; ++i) {
    files << QString("/data/set%1/volume%1.tif").arg(i);
  }
  storeRecentFiles(files);
  MainWindow& w = window();
  w.updateRecentFileActions();
  const auto& actions = w.recentFileActions();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(actions[static_cast<size_t>(i)]->isVisible());
    // The shown number starts at 1 and the directory is left out: for i = 0 the path
    // /data/set0/volume0.tif shows as "&1 volume0.tif". The full path travels in the action's
    // data.
    EXPECT_EQ(actions[static_cast<size_t>(i)]->text(), QString("&%1 volume%2.tif").arg(i + 1).arg(i));
    EXPECT_EQ(actions[static_cast<size_t>(i)]->data().toString(), files[i]);
  }
  // Opening one adds it; the stored list is never cut to what is shown.
  ASSERT_TRUE(w.open(volume()));
  // The new path goes in front of the ten, so eleven are expected.
  QStringList expected = files;
  expected.prepend(volume());
  EXPECT_EQ(w.readRecentFileList(), expected);

  // Shrinking the list under a window that already shows eight entries checks that the other seven
  // are hidden again, not left with their old texts.
  storeRecentFiles({ "/a/one.tif" });
  w.updateRecentFileActions();
  EXPECT_TRUE(actions[0]->isVisible());
  for (size_t i = 1; i < 8; ++i) {
    EXPECT_FALSE(actions[i]->isVisible());
  }
}

TEST_F(MainWindowTest, ARecentObjEntryIsIgnoredButAnUpperCaseOneIsOpened)
{
  // Both files hold the same sample volume, so a different outcome can come only from the name.
  // The ".obj" test is case-sensitive: "mesh.obj" is passed over and "MESH.OBJ" opens as a volume.
  const QString lower = copyOfVolume("mesh.obj");
  const QString upper = copyOfVolume("MESH.OBJ");
  storeRecentFiles({ lower, upper });
  MainWindow& w = window();
  w.updateRecentFileActions();
  w.recentFileActions()[0]->trigger();
  EXPECT_EQ(w.tabWidget()->tabText(0), "None");
  EXPECT_TRUE(w.currentFilePath().isEmpty());
  // Ignoring the first entry left the list unchanged, so index 1 still stands for the upper-case
  // file.
  w.recentFileActions()[1]->trigger();
  EXPECT_EQ(w.tabWidget()->tabText(0), "MESH.OBJ");
  EXPECT_EQ(w.currentFilePath(), upper);
}

TEST_F(MainWindowTest, TheImageFilterListsTheInstalledWritersInOrder)
{
  struct Case
  {
    QList<QByteArray> formats;
    QString filter;
  };
  // The order is PNG, JPG, TIF whatever the input order, and upper-case names count. "jpeg" does
  // not stand in for "jpg", "tif" with "tiff" gives one entry, and formats outside these three are
  // dropped, so the result can be empty.
  const Case cases[] = {
    { { "bmp", "jpg", "png", "tif", "tiff" }, "PNG (*.png);;JPG (*.jpg);;TIF (*.tif)" },
    { { "TIF", "PNG" }, "PNG (*.png);;TIF (*.tif)" },
    { { "jpeg", "bmp" }, "" },
    { { "jpg" }, "JPG (*.jpg)" },
    { {}, "" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainWindow::imageFileFilter(c.formats), c.filter);
  }
}

TEST_F(MainWindowTest, OpeningShowsTheVolumeAndSavesImageJsonAndPython)
{
  MainWindow& w = window();
  // Must exist before the open, or the message logged at its start would be missed.
  LogCapture log;
  ASSERT_TRUE(w.open(volume()));
  EXPECT_TRUE(log.contains("debug: Attempting to open " + volume().toStdString()));
  EXPECT_EQ(w.tabWidget()->tabText(0), "cells.ome.tif");
  ASSERT_TRUE(w.scene().volume);
  // Compares addresses: the renderer has to draw the window's own scene, so that edits to it reach
  // the picture.
  EXPECT_EQ(w.view()->renderer()->getScene(), &w.scene());

  // Lets a few iterations accumulate first, so the saved picture has something to show.
  ASSERT_TRUE(waitFor([&] { return w.renderSettings().iterationCount > 4; }));
  const QString png = m_dir.filePath("shot.png");
  ASSERT_TRUE(w.saveImageTo(png));
  const QImage shot(png);
  // The saved image is in device pixels: the view's logical size times the pixel ratio. The
  // "resolution" in the saved state, checked below, holds the logical width.
  EXPECT_EQ(shot.size(), w.view()->size() * w.view()->devicePixelRatioF());
  const QImage onScreen = w.view()->grabFramebuffer();
  shot.save(QString(BRIGHTFOLD_BINARY_DIR) + "/test-artifacts/main_window_capture.png");
  int lit = 0;
  // Looks at every second pixel in both directions, a quarter of the image. A pixel counts as lit
  // when its three channels add up to more than 30 out of 765, which keeps a nearly black
  // background out of the count.
  for (int y = 0; y < shot.height(); y += 2) {
    for (int x = 0; x < shot.width(); x += 2) {
      const QRgb p = shot.pixel(x, y);
      lit += (qRed(p) + qGreen(p) + qBlue(p) > 30) ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 50) << "the capture shows no volume";
  Q_UNUSED(onScreen);

  // Qt picks the image writer from the suffix, so an unknown one has to fail, and it must leave no
  // file behind.
  EXPECT_FALSE(w.saveImageTo(m_dir.filePath("shot.unknownsuffix")));
  EXPECT_FALSE(QFile::exists(m_dir.filePath("shot.unknownsuffix")));

  const QString json = m_dir.filePath("state.json");
  ASSERT_TRUE(w.saveJsonTo(json));
  QFile f(json);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
  EXPECT_EQ(root["name"].toString(), volume());
  EXPECT_EQ(root["channels"].toArray().size(), 3);
  EXPECT_EQ(root["resolution"].toArray()[0].toInt(), w.view()->width());

  const QString py = m_dir.filePath("state.py");
  ASSERT_TRUE(w.savePythonTo(py));
  QFile p(py);
  ASSERT_TRUE(p.open(QIODevice::ReadOnly));
  EXPECT_TRUE(p.readAll().contains("cells.ome.tif"));

  EXPECT_FALSE(w.saveJsonTo(m_dir.filePath("no/such/dir/state.json")));
  EXPECT_FALSE(w.savePythonTo(m_dir.filePath("no/such/dir/state.py")));

  // Drops the messages logged so far, so the name found next must come from the dump.
  log.clear();
  w.dumpStateToJson();
  EXPECT_TRUE(log.contains("\"name\": \"" + volume().toStdString() + "\""));
}

// Writes a viewer state with the given number of channel records and returns its path, ready for
// openJson(). Channels with an even index are on and opacity rises by 0.125: five records give
// 0.25, 0.375, 0.5, 0.625 and 0.75. These fractions are exact in binary, so reading them back
// loses nothing.
QString
writeState(const QString& path, const QString& volume, int channels, glm::ivec2 resolution)
{
  QJsonArray list;
  for (int i = 0; i < channels; ++i) {
    QJsonObject c;
    c["enabled"] = i % 2 == 0;
    c["opacity"] = 0.25 + 0.125 * i;
    c["window"] = 0.5;
    c["level"] = 0.25;
    list.append(c);
  }
  QJsonObject root;
  root["name"] = volume;
  root["channels"] = list;
  root["resolution"] = QJsonArray{ resolution.x, resolution.y };
  root["density"] = 7.0;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QJsonDocument(root).toJson());
  return path;
}

TEST_F(MainWindowTest, AStateWithMoreOrFewerChannelsThanTheVolumeAppliesWhatFits)
{
  MainWindow& w = window();
  const QSize viewSize = w.view()->size();
  // What opening the volume alone sets up.
  ASSERT_TRUE(w.open(volume()));
  const float initialWindow1 = w.scene().volume->channel(1)->window;
  const float initialOpacity1 = w.scene().opacity[1];

  // Five channel records for a 3-channel volume: the first three apply.
  ASSERT_TRUE(w.openJson(writeState(m_dir.filePath("five.json"), volume(), 5, { 333, 222 })));
  // This reference is used again after the next openJson(), so it relies on the window keeping one
  // Scene and changing its contents.
  const Scene& s = w.scene();
  ASSERT_EQ(s.volume->sizeC(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.enabled[i], i % 2 == 0);
    EXPECT_FLOAT_EQ(s.opacity[i], 0.25f + 0.125f * i);
    EXPECT_FLOAT_EQ(s.volume->channel(i)->window, 0.5f);
  }
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, 7.0f);
  // "resolution" is saved, never applied.
  EXPECT_EQ(w.view()->size(), viewSize);

  // One channel record: channels 1 and 2 keep what the new volume's set-up gave them.
  ASSERT_TRUE(w.openJson(writeState(m_dir.filePath("one.json"), volume(), 1, { 100, 100 })));
  EXPECT_TRUE(s.enabled[0]);
  EXPECT_FLOAT_EQ(s.opacity[0], 0.25f);
  // The five-record state had switched channel 1 off and set its opacity to 0.375. Finding it on,
  // with its first values, shows that opening a state sets the volume up afresh before applying
  // the records.
  EXPECT_TRUE(s.enabled[1]);
  EXPECT_FLOAT_EQ(s.opacity[1], initialOpacity1);
  EXPECT_FLOAT_EQ(s.volume->channel(1)->window, initialWindow1);
  EXPECT_EQ(w.view()->size(), viewSize);
}

TEST_F(MainWindowTest, AJsonThatCannotBeUsedOpensNothing)
{
  MainWindow& w = window();
  QFile bad(m_dir.filePath("bad.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{ not json");
  bad.close();
  QFile noName(m_dir.filePath("noname.json"));
  ASSERT_TRUE(noName.open(QIODevice::WriteOnly));
  noName.write(R"({"density": 3})");
  noName.close();
  // Three kinds of failure: no such file, text that does not parse, and a valid object without a
  // "name". The last one has a density, which must not be enough to open anything.
  for (const QString& path : { m_dir.filePath("missing.json"), bad.fileName(), noName.fileName() }) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(w.openJson(path));
    EXPECT_EQ(w.tabWidget()->tabText(0), "None");
    EXPECT_FALSE(w.scene().volume);
  }
}

// A state file gives only some keys: the rest keep what the volume and the scene have
// (the volume's voxel size, the scene's lights, the framed camera), not the defaults of
// an empty record.
TEST_F(MainWindowTest, AStateFileLackingKeysKeepsWhatTheVolumeAndSceneHave)
{
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  // Copies, not references, because openJson() works on the same scene and camera that they are
  // later compared with.
  const Light areaBefore = w.scene().lighting.m_lights[1];
  const glm::vec3 eyeBefore = w.view()->camera().m_from;

  QJsonObject root;
  root["name"] = volume();
  root["density"] = 20.0;
  const QString path = m_dir.filePath("density-only.json");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(root).toJson());
  f.close();

  ASSERT_TRUE(w.openJson(path));
  const ImageXYZC& image = *w.scene().volume;
  // make_sample_volume writes voxels of 0.1 x 0.1 x 0.3.
  EXPECT_FLOAT_EQ(image.physicalSizeX(), 0.1f);
  EXPECT_FLOAT_EQ(image.physicalSizeY(), 0.1f);
  EXPECT_FLOAT_EQ(image.physicalSizeZ(), 0.3f);
  const Light& area = w.scene().lighting.m_lights[1];
  EXPECT_FLOAT_EQ(area.m_distance, areaBefore.m_distance);
  EXPECT_FLOAT_EQ(area.m_theta, areaBefore.m_theta);
  EXPECT_FLOAT_EQ(area.m_colorIntensity, areaBefore.m_colorIntensity);
  const glm::vec3 eye = w.view()->camera().m_from;
  EXPECT_FLOAT_EQ(eye.x, eyeBefore.x);
  EXPECT_FLOAT_EQ(eye.z, eyeBefore.z);
  // What the file gives is applied, and the appearance notifier (which the view copies
  // back at every appearance edit) holds it too.
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, 20.0f);
  EXPECT_FLOAT_EQ(w.transferFunction().GetDensityScale(), 20.0f);
  // Any appearance edit makes the view copy the notifier's settings back. If the notifier still
  // held the density from before the state file, this unrelated edit would undo the 20.
  w.transferFunction().SetShadingType(0);
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, 20.0f);

  // A relative "name" is looked up beside the state file.
  const QString besideVolume = copyOfVolume("beside.ome.tif");
  // The bare file name can be found only relative to the state file's directory, where the copy
  // lies. The path the window reports afterwards is the full one.
  root["name"] = "beside.ome.tif";
  const QString relative = m_dir.filePath("relative.json");
  QFile g(relative);
  ASSERT_TRUE(g.open(QIODevice::WriteOnly));
  g.write(QJsonDocument(root).toJson());
  g.close();
  ASSERT_TRUE(w.openJson(relative));
  EXPECT_EQ(w.currentFilePath(), besideVolume);
}

// A state file that cannot be used is refused before anything is read: the open volume,
// its settings and the recent list stay, and a message box names the file and why.
TEST_F(MainWindowTest, AViewerStateThatCannotBeUsedChangesNothingAndSaysWhy)
{
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  // Holding the pointer keeps the old volume alive, so a new volume cannot get the same address
  // and pass the comparison below by chance.
  const std::shared_ptr<ImageXYZC> before = w.scene().volume;
  const float density = w.renderSettings().densityScale;
  const float sizeZ = before->physicalSizeZ();
  const QStringList recent = w.readRecentFileList();

  struct Case
  {
    const char* file;
    QByteArray bytes; // empty: the file does not exist
    QString reason;
  };
  // Names a real volume and a density but breaks off after the last comma. A reader that applied
  // what it had before noticing the error would change the density to 3 and be caught.
  const QByteArray invalid = R"({"name": ")" + volume().toUtf8() + R"(", "density": 3,)";
  // Takes the expected reason from Qt's own parser, so the test does not depend on the wording of
  // the message.
  QJsonParseError parse;
  QJsonDocument::fromJson(invalid, &parse);
  const Case cases[] = {
    { "missing.json", QByteArray(), QString() },
    { "invalid.json", invalid, "not valid JSON (" + parse.errorString() },
    { "array.json", R"([{"name": "x"}])", "not a JSON object" },
    { "noname.json", R"({"density": 3})", "names no volume" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = m_dir.filePath(c.file);
    if (!c.bytes.isEmpty()) {
      // Closes at the end of this block, which writes the bytes out before openJson() reads the
      // file.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    EXPECT_FALSE(w.openJson(path));
    EXPECT_EQ(w.scene().volume, before);
    EXPECT_FLOAT_EQ(w.renderSettings().densityScale, density);
    EXPECT_FLOAT_EQ(w.scene().volume->physicalSizeZ(), sizeZ);
    EXPECT_EQ(w.currentFilePath(), volume());
    EXPECT_EQ(w.tabWidget()->tabText(0), "cells.ome.tif");
    EXPECT_EQ(w.readRecentFileList(), recent);

    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = w.findChild<QMessageBox*>("openFailedMessage")) != nullptr; }));
    EXPECT_TRUE(box->text().contains(c.file)) << box->text().toStdString();
    EXPECT_TRUE(box->informativeText().contains(path));
    if (!c.reason.isEmpty()) {
      EXPECT_TRUE(box->informativeText().contains(c.reason)) << box->informativeText().toStdString();
    }
    // The box must be gone before the next round, or findChild would return this one with the
    // previous file's name. If closing it already deleted it, the delete below gets a null pointer
    // and does nothing.
    box->close();
    QTest::qWait(10);
    delete w.findChild<QMessageBox*>("openFailedMessage");
  }
}

// A thin volume opens with the density and march steps the export tool and the server
// give it; what the user chose in the panel stays with the next volume, and what they
// did not goes back to the next volume's own defaults.
TEST_F(MainWindowTest, AThinVolumeOpensWithTheFittedDefaultsAndAChosenDensityStays)
{
  const QString thin = m_dir.filePath("thin.ome.tif");
  QProcess make;
  // 64 × 64 × 2 voxels: wide but only two slices deep, a shape for which the fit raises the
  // density.
  make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { thin, "64", "64", "2" });
  ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);

  MainWindow& w = window();
  ASSERT_TRUE(w.open(thin));
  RenderSettings fitted;
  // Works out the expected values with the shared function on the volume just loaded, so no
  // numbers are repeated here. The ASSERT_GT below makes sure that the fit changes something;
  // otherwise the test would pass without proving anything.
  fitSettingsToVolume(*w.scene().volume, fitted);
  const RenderSettings defaults;
  ASSERT_GT(fitted.densityScale, defaults.densityScale) << "the volume must be one the fit changes";
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, fitted.densityScale);
  EXPECT_FLOAT_EQ(w.renderSettings().primaryStepSize, fitted.primaryStepSize);
  EXPECT_FLOAT_EQ(w.renderSettings().secondaryStepSize, fitted.secondaryStepSize);
  EXPECT_FLOAT_EQ(w.transferFunction().GetDensityScale(), fitted.densityScale);

  // Reopening does not compound the fit.
  ASSERT_TRUE(w.open(thin));
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, fitted.densityScale);

  // The user's density, through the panel's control.
  auto* slider = w.findChild<QNumericSlider*>("densityScale");
  ASSERT_NE(slider, nullptr);
  slider->setValue(25.0);
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, 25.0f);

  ASSERT_TRUE(w.open(volume()));
  EXPECT_FLOAT_EQ(w.renderSettings().densityScale, 25.0f);
  // The sample volume needs no change of step size, so its own values are the plain defaults. The
  // thin volume's steps must not linger, although the density the user set does.
  EXPECT_FLOAT_EQ(w.renderSettings().primaryStepSize, defaults.primaryStepSize);
  EXPECT_FLOAT_EQ(w.renderSettings().secondaryStepSize, defaults.secondaryStepSize);
}

TEST_F(MainWindowTest, AnUnreadableFileChangesNothingAndSaysWhy)
{
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  const std::shared_ptr<ImageXYZC> before = w.scene().volume;
  const QStringList recent = w.readRecentFileList();
  const QString directory = settings().value("recentDirectory").toString();
  // A failed open must keep the same renderer, so its address is compared after each case.
  IRenderWindow* renderer = w.view()->renderer();

  const QString broken = m_dir.filePath("broken.tif");
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Starts with the signature of a little-endian TIFF, but no valid directory follows, so the
  // failure comes while reading and not from a missing file. The length is given because the text
  // contains a zero byte, where a plain C string would end after three characters.
  f.write("II*\0 this is no TIFF at all", 27);
  f.close();

  struct Case
  {
    QString path;
    std::string logged;
  };
  const Case cases[] = {
    { broken, "Attempting to open " + broken.toStdString() },
    { m_dir.filePath("absent.tif"), "Failed to open " + m_dir.filePath("absent.tif").toStdString() },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    LogCapture log;
    EXPECT_FALSE(w.open(c.path));
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(w.scene().volume, before);
    EXPECT_EQ(w.view()->renderer(), renderer);
    EXPECT_EQ(w.tabWidget()->tabText(0), "cells.ome.tif");
    EXPECT_EQ(w.currentFilePath(), volume());
    EXPECT_EQ(w.readRecentFileList(), recent);
    EXPECT_EQ(settings().value("recentDirectory").toString(), directory);

    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = w.findChild<QMessageBox*>("openFailedMessage")) != nullptr; }));
    EXPECT_TRUE(box->text().contains(QFileInfo(c.path).fileName()));
    EXPECT_TRUE(box->informativeText().contains(c.path));
    if (c.path == broken) {
      // The reader's own reason, as it logged it.
      EXPECT_FALSE(box->informativeText().remove(c.path).trimmed().isEmpty());
    }
    box->close();
    QTest::qWait(10);
    delete w.findChild<QMessageBox*>("openFailedMessage");
  }
}

// A volume big enough that reading it takes a while (150 MB of samples).
QString
bigVolume(const QTemporaryDir& dir)
{
  const QString p = dir.filePath("big.ome.tif");
  QProcess make;
  // 512 × 512 × 96 voxels in three channels make about 75 million samples. The result is an empty
  // string if the tool fails or needs more than two minutes, so callers check it before opening.
  make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { p, "512", "512", "96" });
  return make.waitForFinished(120000) && make.exitCode() == 0 ? p : QString();
}

// An appearance edit that only raises a dirty bit wakes the resting view at once, not
// at the view's next look at the bits.
TEST_F(MainWindowTest, APanelEditRestartsTheRestingViewAtOnce)
{
  MainWindow& w = window();
  // A low target set before the open lets the view come to rest after a few iterations.
  w.view()->setTargetIterations(4);
  ASSERT_TRUE(w.open(volume()));
  // Both parts are needed: a view that has not painted yet may also report that it is not
  // repainting.
  ASSERT_TRUE(waitFor([&] { return w.view()->framesPainted() > 0 && !w.view()->isRepainting(); }));
  auto* slider = w.findChild<QNumericSlider*>("areaLightIntensity");
  ASSERT_NE(slider, nullptr);
  const int painted = w.view()->framesPainted();
  slider->setValue(slider->value() + 1.0);
  // No event has been processed since setValue(), so these two checks hold only if the edit itself
  // restarted the view. The wait below then shows that a frame really follows.
  EXPECT_TRUE(w.renderSettings().dirtyFlags.IsDirty());
  EXPECT_TRUE(w.view()->isRepainting());
  EXPECT_TRUE(waitFor([&] { return w.view()->framesPainted() > painted; }));
}

TEST_F(MainWindowTest, TheViewKeepsPaintingWhileALoadRunsOnItsOwnThread)
{
  const QString big = bigVolume(m_dir);
  ASSERT_FALSE(big.isEmpty());
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  // The small volume keeps the path tracer refining while the big one is read.
  w.view()->setTargetIterations(100000);
  ASSERT_TRUE(waitFor([&] { return w.view()->framesPainted() > 2; }));
  const int painted = w.view()->framesPainted();
  // Stays at -1 if the dialog is never seen, which the check at the end tells apart from a dialog
  // still at 0 percent.
  int percentSeen = -1;
  // open() returns when the load is over, but it runs an event loop meanwhile. This timer fires in
  // that loop, as do the paints that the test counts.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* dialog = w.findChild<QProgressDialog*>("loadProgress")) {
      percentSeen = std::max(percentSeen, dialog->value());
    }
  });
  watch.start(5);
  ASSERT_TRUE(w.open(big));
  EXPECT_GT(w.view()->framesPainted(), painted) << "no frame painted during the load";
  EXPECT_GE(percentSeen, 0) << "no progress dialog";
  EXPECT_FALSE(w.isLoading());
  EXPECT_EQ(w.tabWidget()->tabText(0), "big.ome.tif");
}

TEST_F(MainWindowTest, CancellingALoadLeavesEverythingAsItWas)
{
  const QString big = bigVolume(m_dir);
  ASSERT_FALSE(big.isEmpty());
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  const std::shared_ptr<ImageXYZC> before = w.scene().volume;
  const QStringList recent = w.readRecentFileList();

  bool found = false;
  // Runs in the open's own event loop, before the reading can be done with.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = w.findChild<QProgressDialog*>("loadProgress")) {
      found = true;
      dialog->cancel();
    }
  });
  LogCapture log;
  const bool opened = w.open(big);
  // Checked first: if the dialog was not there when the timer fired, nothing was cancelled and the
  // checks below would mean nothing.
  ASSERT_TRUE(found);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(log.contains("Opening " + big.toStdString() + " cancelled"));
  EXPECT_EQ(w.scene().volume, before);
  EXPECT_EQ(w.tabWidget()->tabText(0), "cells.ome.tif");
  EXPECT_EQ(w.readRecentFileList(), recent);
  // Cancelling is the user's choice and not a failure, so no message box may appear.
  EXPECT_EQ(w.findChild<QMessageBox*>("openFailedMessage"), nullptr);
  // The window is usable at once: the next open works while the abandoned read finishes.
  EXPECT_TRUE(w.open(volume()));
}

TEST_F(MainWindowTest, GeometryAndDockLayoutComeBackAtTheNextStart)
{
  {
    MainWindow& w = window();
    w.resize(1000, 700);
    w.removeDockWidget(w.docks().statistics);
    // The first test shows that this dock starts on the right, so finding it on the left later
    // proves that the layout was restored. Removing a dock also hides it, hence the show() that
    // follows.
    w.addDockWidget(Qt::LeftDockWidgetArea, w.docks().statistics);
    w.docks().statistics->show();
    QTest::qWait(50);
    w.close();
    // The first window has to be gone before window() makes the second. The block ends here
    // because w no longer refers to anything. The settings are not cleared in between, so the
    // saved layout is there to be read.
    m_window.reset();
  }
  MainWindow& again = window();
  QTest::qWait(50);
  EXPECT_EQ(again.dockWidgetArea(again.docks().statistics), Qt::LeftDockWidgetArea);
  EXPECT_EQ(again.size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, ResetAndProjectionActThroughTheCurrentView)
{
  MainWindow& w = window();
  ASSERT_TRUE(w.open(volume()));
  const ProjectionType start = w.view()->camera().m_projection;
  w.view_toggleProjection();
  EXPECT_NE(w.view()->camera().m_projection, start);
  // A position set by hand, so that the reset has something to undo whatever the framed camera
  // was.
  w.view()->camera().m_from = glm::vec3(1.0f, 2.0f, 3.0f);
  w.view_reset();
  EXPECT_NE(w.view()->camera().m_from, glm::vec3(1.0f, 2.0f, 3.0f));

  // No current view: the reset action is off and the slots do nothing.
  w.viewFocusChanged(nullptr);
  EXPECT_EQ(w.currentView(), nullptr);
  const QList<QAction*> all = w.findChildren<QAction*>();
  auto reset = std::find_if(all.begin(), all.end(), [](QAction* a) { return a->text() == "&Reset"; });
  ASSERT_NE(reset, all.end());
  EXPECT_FALSE((*reset)->isEnabled());
  w.view_reset();
  w.view_toggleProjection();
  // Selecting the tab makes its view current again and turns the reset action back on.
  w.tabChanged(0);
  EXPECT_EQ(w.currentView(), w.view());
  EXPECT_TRUE((*reset)->isEnabled());
}

// Frames arrive faster than anyone reads: the status bar takes the first at once, keeps
// the ones that follow within the interval for its timer, and still ends on the last
// frame's values. The window is not shown, so only these frames reach it.
TEST_F(MainWindowTest, TheFrameStatusFollowsFramesAtAReadableRateAndEndsOnTheLast)
{
  MainWindow w;
  QLabel* label = w.renderStatusLabel();
  ASSERT_NE(label, nullptr);
  GLView3D* view = w.view();
  ASSERT_NE(view, nullptr);
  // Builds the exact label text, with one decimal for the time: text(1, 12.0) is "Iterations: 1
  // Frame: 12.0 ms".
  const auto text = [](int iterations, double ms) {
    return QString("Iterations: %1   Frame: %2 ms").arg(iterations).arg(ms, 0, 'f', 1);
  };

  emit view->FrameRendered(1, 12.0);
  EXPECT_EQ(label->text(), text(1, 12.0));
  // No event is processed between these: the interval cannot have ended.
  for (int i = 2; i <= 50; ++i) {
    emit view->FrameRendered(i, 12.0 + i);
  }
  EXPECT_EQ(label->text(), text(1, 12.0));
  // The last frame sent was number 50 at 12.0 + 50 = 62.0 ms. The frames between may be dropped,
  // but this one has to appear when the timer fires.
  EXPECT_TRUE(waitFor([&] { return label->text() == text(50, 62.0); }, 5000)) << qPrintable(label->text());

  // After a quiet interval the next frame shows at once again.
  QTest::qWait(3 * MainWindow::kFrameStatusIntervalMs);
  emit view->FrameRendered(51, 9.5);
  EXPECT_EQ(label->text(), text(51, 9.5));
}

} // namespace
