// Starts the real desktop viewer on a generated 3-channel volume under the test's X
// server, waits until its view has converged, grabs the screen and looks at what a
// user would see: a picture that is not black, every enabled channel's colour in it,
// a channel turned off gone from it, and an idle process once the picture is done.
// The screenshots are kept in <build>/test-artifacts/.
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"
#include "support/ProcessRunner.h"
#include "viewer/models/CameraModels.h"
#include "viewer/state/ViewerStateApply.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int kIterations = 24; // a quick, already clear picture
constexpr int kConvergeTimeoutMs = 120000;

bool
haveDisplay()
{
  return !qEnvironmentVariableIsEmpty("DISPLAY") && QGuiApplication::platformName() == "xcb";
}

QString
artifactDir()
{
  const QString dir = QString(BRIGHTFOLD_BINARY_DIR) + "/test-artifacts";
  QDir().mkpath(dir);
  return dir;
}

// CPU seconds (user + system) the process has used so far; negative when unknown.
double
cpuSeconds(qint64 pid)
{
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) {
    return -1.0;
  }
  const QString text = QString::fromLatin1(stat.readAll());
  // Fields after the command name, which is in parentheses and may hold blanks.
  const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) {
    return -1.0;
  }
  const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool
isBlack(QRgb p)
{
  return qRed(p) + qGreen(p) + qBlue(p) < 8;
}

// The 3-D view in a grab of the screen: its background is the only large black area of
// the window (the screen below the window is black too, so that is cut off first).
QRect
viewRect(const QImage& image)
{
  int bottom = image.height();
  for (int y = 0; y < image.height(); ++y) {
    int black = 0;
    for (int x = 0; x < image.width(); ++x) {
      black += isBlack(image.pixel(x, y)) ? 1 : 0;
    }
    if (black == image.width()) {
      bottom = y;
      break;
    }
  }
  auto mostlyBlack = [](int black, int total) { return total > 0 && black * 4 > total; };
  int left = -1;
  int right = -1;
  for (int x = 0; x < image.width(); ++x) {
    int black = 0;
    for (int y = 0; y < bottom; ++y) {
      black += isBlack(image.pixel(x, y)) ? 1 : 0;
    }
    if (mostlyBlack(black, bottom)) {
      left = left < 0 ? x : left;
      right = x;
    }
  }
  int top = -1;
  int lowest = -1;
  for (int y = 0; y < bottom && left >= 0; ++y) {
    int black = 0;
    for (int x = left; x <= right; ++x) {
      black += isBlack(image.pixel(x, y)) ? 1 : 0;
    }
    if (mostlyBlack(black, right - left + 1)) {
      top = top < 0 ? y : top;
      lowest = y;
    }
  }
  return (left < 0 || top < 0) ? QRect() : QRect(QPoint(left, top), QPoint(right, lowest));
}

struct Colours
{
  int red = 0;
  int green = 0;
  int blue = 0;
  int lit = 0;   // clearly above black
  int total = 0; // pixels of the view
};

// Counts, inside the view, the lit pixels and those where one primary clearly
// dominates the other two.
Colours
countColours(const QImage& grab)
{
  Colours c;
  const QImage rgb = grab.convertToFormat(QImage::Format_RGB32);
  const QRect view = viewRect(rgb);
  for (int y = view.top(); y <= view.bottom() && view.isValid(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = view.left(); x <= view.right(); ++x) {
      const int r = qRed(row[x]);
      const int g = qGreen(row[x]);
      const int b = qBlue(row[x]);
      ++c.total;
      c.lit += (r + g + b > 90) ? 1 : 0;
      auto dominates = [](int v, int o1, int o2) { return v > 40 && v > 2 * o1 + 10 && v > 2 * o2 + 10; };
      c.red += dominates(r, g, b) ? 1 : 0;
      c.green += dominates(g, r, b) ? 1 : 0;
      c.blue += dominates(b, r, g) ? 1 : 0;
    }
  }
  return c;
}

class ViewerRun
{
public:
  explicit ViewerRun(const QString& dir)
    : m_dir(dir)
  {
  }

  ~ViewerRun()
  {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.terminate();
      if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
      }
    }
  }

  bool start(const QString& file)
  {
    // The log of an earlier run must not answer for this one.
    QFile::remove(m_dir + "/logfile.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The user's settings (recent files, a stored window layout) stay out of it.
    env.insert("XDG_CONFIG_HOME", m_dir + "/config");
    env.insert("BRIGHTFOLD_VIEW_ITERATIONS", QString::number(kIterations));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(brightfoldBinary(), { file });
    return m_process.waitForStarted(10000);
  }

  // Waits for the log line of the view that stopped repainting.
  bool waitConverged()
  {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kConvergeTimeoutMs && m_process.state() == QProcess::Running) {
      for (const QString& line : readLines(m_dir + "/logfile.log")) {
        if (line.contains("View converged after")) {
          return true;
        }
      }
      QThread::msleep(200);
    }
    return false;
  }

  qint64 pid() const { return m_process.processId(); }
  QString log() const { return readLines(m_dir + "/logfile.log").join('\n'); }

private:
  QString m_dir;
  QProcess m_process;
};

QImage
grabScreen(const QString& name)
{
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    return QImage();
  }
  const QImage image = screen->grabWindow(0).toImage();
  image.save(artifactDir() + "/" + name);
  return image;
}

// A viewer state as the viewer would save it for the volume just opened, with one
// primary colour per channel, the second one faint and on or off as given.
QString
writeState(const QString& dir, const QString& volume, bool secondEnabled)
{
  Scene scene;
  scene.initLights();
  std::shared_ptr<ImageXYZC> image = TiffVolumeReader::loadVolume(volume.toStdString());
  if (!image) {
    return QString();
  }
  scene.volume = image;
  scene.initSceneFromImage(image);
  Camera camera;
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();
  RenderSettings settings;
  QCameraModel cameraModel;
  ViewerState state = collectViewerState(volume, glm::ivec2(800, 600), scene, camera, settings, cameraModel);
  const glm::vec3 colours[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  for (size_t i = 0; i < state.channels.size() && i < 3; ++i) {
    state.channels[i].diffuse = colours[i];
    state.channels[i].enabled = i != 1 || secondEnabled;
  }
  // The second channel (membranes) encloses the others: made faint, it lets them show.
  if (state.channels.size() > 1) {
    state.channels[1].opacity = 0.05f;
  }
  const QString path = dir + (secondEnabled ? "/all.json" : "/second_off.json");
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) {
    f.write(writeViewerStateJson(state).toJson());
  }
  return path;
}

class ViewerEndToEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!haveDisplay()) {
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    ASSERT_TRUE(m_dir.isValid());
    m_volume = m_dir.filePath("cells.ome.tif");
    QProcess make;
    make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { m_volume, "96", "96", "32" });
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0);
    ASSERT_TRUE(QFile::exists(m_volume));
  }

  QTemporaryDir m_dir;
  QString m_volume;
};

TEST_F(ViewerEndToEnd, OpensTheVolumeGivenOnTheCommandLineAndGoesIdleOnceConverged)
{
  ViewerRun run(m_dir.path());
  ASSERT_TRUE(run.start(m_volume));
  ASSERT_TRUE(run.waitConverged()) << run.log().toStdString();
  EXPECT_TRUE(run.log().contains("Attempting to open " + m_volume));

  // Converged: over the next seconds the process does next to nothing.
  QThread::msleep(1000);
  const double before = cpuSeconds(run.pid());
  QThread::msleep(3000);
  const double after = cpuSeconds(run.pid());
  ASSERT_GE(before, 0.0);
  EXPECT_LT((after - before) / 3.0, 0.05) << "CPU seconds per second while idle";

  const QImage shot = grabScreen("viewer_default.png");
  ASSERT_FALSE(shot.isNull());
  const Colours c = countColours(shot);
  ASSERT_GT(c.total, 100000) << "no view found on screen";
  EXPECT_GT(c.lit, c.total / 50) << "the view is black";
}

TEST_F(ViewerEndToEnd, EachEnabledChannelShowsItsColourAndADisabledOneIsGone)
{
  Colours all;
  Colours secondOff;
  {
    ViewerRun run(m_dir.path());
    ASSERT_TRUE(run.start(writeState(m_dir.path(), m_volume, true)));
    ASSERT_TRUE(run.waitConverged()) << run.log().toStdString();
    all = countColours(grabScreen("viewer_three_channels.png"));
  }
  {
    ViewerRun run(m_dir.path());
    ASSERT_TRUE(run.start(writeState(m_dir.path(), m_volume, false)));
    ASSERT_TRUE(run.waitConverged()) << run.log().toStdString();
    secondOff = countColours(grabScreen("viewer_second_channel_off.png"));
  }
  const int minimum = 200;
  EXPECT_GT(all.red, minimum);
  EXPECT_GT(all.green, minimum);
  EXPECT_GT(all.blue, minimum);
  EXPECT_GT(secondOff.red, minimum);
  EXPECT_GT(secondOff.blue, minimum);
  EXPECT_LT(secondOff.green, all.green / 20 + 20) << "the disabled channel's colour is still there";
}

} // namespace
