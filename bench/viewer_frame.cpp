// The 3-D view's frame cost against the same renderer off-screen, at the same size.
//
//   bench_viewer_frame VOLUME.ome.tif [--size 1280x720] [--seconds S] [--rounds N]
//                      [--kind raymarch|pathtrace]
//
// Needs an X display (run under xvfb-run). For each renderer kind built in (or only
// the one --kind names):
//   viewer_orbit_fps_<kind>       frames per second of the view while the mouse orbits
//                                 (real mouse events, so a slow path tracer drags at a
//                                 reduced size as a user sees it)
//   viewer_frame_ms_<kind>        the view's full-size frame time while the camera orbits
//   offscreen_frame_ms_<kind>     the same renderer, camera and size into an off-screen
//                                 framebuffer, finished (glFinish) each frame
// The two frame times are medians of N alternating rounds (view, off-screen, view, ...;
// default 5) sharing S seconds per side (default 10); on a busy machine more rounds
// follow its drift more closely.
//   viewer_vs_offscreen_frame_<kind>  the ratio of the two (the widget's overhead)
//   viewer_cpu_ms_<kind>, offscreen_cpu_ms_<kind>  this process's CPU time per frame on
//                                 each side (every thread, the GL driver's too; not the X
//                                 server's), medians of the same rounds: steadier than the
//                                 wall time on a busy machine
//   viewer_paint_ms_<kind>        of the view's frame, the part from the last frame shown to
//                                 the start of the window's compose: the camera step, the
//                                 event loop, the paint hook and the driver finishing its
//                                 GL work (the off-screen frame's counterpart)
//   viewer_compose_ms_<kind>      the rest: the window composes the widget's texture and
//                                 its raster widgets and swaps (the widget's own overhead)
// and viewer_vs_offscreen_frame, the path tracer's ratio. Prints "name: value" lines.
#include "bench/support/BenchSupport.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/Gl.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/CameraController.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/TransferFunction.h"
#include "viewer/view/GLView3D.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>
#include <string>

namespace {

// One side's round: wall and CPU milliseconds per frame.
struct FrameCost
{
  double wallMs = 0.0;
  double cpuMs = 0.0;
  // View only: the frame split at the start of the window's compose.
  double paintMs = 0.0;
  double composeMs = 0.0;
};

struct Options
{
  QString volume;
  int width = 1280;
  int height = 720;
  double seconds = 10.0;
  int rounds = 5;
  QString kind; // empty: every kind built in
};

const char*
kindName(RendererKind kind)
{
  return kind == RendererKind::PathTrace ? "pathtrace" : "raymarch";
}

void
setUpScene(Scene& scene, const std::shared_ptr<ImageXYZC>& volume)
{
  scene.initLights();
  scene.volume = volume;
  scene.initSceneFromImage(volume);
}

// One frame as the viewer paints it: the view is asked for a repaint, as its own frame
// timer asks, and the event loop paints it into the widget's framebuffer and composes
// that into the window. (A synchronous repaint() here would race the view's own
// scheduled update: the update that arrives after a repaint composes and swaps the
// window once more without a new frame, a cost the viewer itself never pays.)
void
paintOneFrame(GLView3D& view)
{
  const int before = view.framesPainted();
  view.update();
  while (view.framesPainted() == before) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// Frames the view paints while the camera turns by a few pixels before each frame,
// through the controller (no drag reduction: every frame at full size).
FrameCost
viewerFrameMs(GLView3D& view, double seconds)
{
  CameraController& c = view.controller();
  c.SetLastPosition(0, 0);
  int x = 0;
  QElapsedTimer t;
  // Both signals come on this thread, inside the event loop's paint of the window:
  // the compose starts after the widget's GL work is finished and ends after the swap.
  qint64 shownNs = 0;
  qint64 composeStartNs = -1;
  qint64 paintNs = 0;
  qint64 composeNs = 0;
  int composed = 0;
  const QMetaObject::Connection starts =
    QObject::connect(&view, &QOpenGLWidget::aboutToCompose, [&] { composeStartNs = t.nsecsElapsed(); });
  const QMetaObject::Connection ends = QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&] {
    const qint64 now = t.nsecsElapsed();
    if (composeStartNs >= 0) {
      paintNs += composeStartNs - shownNs;
      composeNs += now - composeStartNs;
      ++composed;
    }
    composeStartNs = -1;
    shownNs = now;
  });
  const int start = view.framesPainted();
  const double cpuStart = bench::processCpuMs();
  t.start();
  while (t.elapsed() < seconds * 1000.0) {
    x += 3;
    c.MouseMove(x, 0, Qt::LeftButton, Qt::NoModifier, 1.0f);
    paintOneFrame(view);
  }
  const int frames = view.framesPainted() - start;
  const double cpuMs = bench::processCpuMs() - cpuStart;
  QObject::disconnect(starts);
  QObject::disconnect(ends);
  if (frames <= 0) {
    return {};
  }
  FrameCost cost{ static_cast<double>(t.elapsed()) / frames, cpuMs / frames };
  if (composed > 0) {
    cost.paintMs = static_cast<double>(paintNs) / 1.0e6 / composed;
    cost.composeMs = static_cast<double>(composeNs) / 1.0e6 / composed;
  }
  return cost;
}

// Frames per second while real mouse events orbit the view.
double
viewerOrbitFps(GLView3D& view, double seconds)
{
  QPoint p(200, 200);
  // Events carry their screen position, as the window system's do: without one each
  // event would ask the X server where the cursor is (a round trip per event).
  const QPoint origin = view.mapToGlobal(QPoint(0, 0));
  QMouseEvent press(
    QEvent::MouseButtonPress, p, p, origin + p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &press);
  QElapsedTimer t;
  const int start = view.framesPainted();
  t.start();
  while (t.elapsed() < seconds * 1000.0) {
    p += QPoint(3, 0);
    QMouseEvent move(QEvent::MouseMove, p, p, origin + p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    paintOneFrame(view);
  }
  const int frames = view.framesPainted() - start;
  const double elapsed = static_cast<double>(t.elapsed());
  QMouseEvent release(
    QEvent::MouseButtonRelease, p, p, origin + p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &release);
  return elapsed > 0.0 ? frames * 1000.0 / elapsed : 0.0;
}

// The same renderer, scene and camera moves into an off-screen framebuffer, with a
// context of its own.
class Offscreen
{
public:
  Offscreen(RendererKind kind, const std::shared_ptr<ImageXYZC>& volume, const Options& o)
    : m_width(o.width)
    , m_height(o.height)
    , m_controller(&m_settings, &m_camera)
  {
    m_context.setFormat(QSurfaceFormat::defaultFormat());
    if (!m_context.create()) {
      return;
    }
    m_surface.setFormat(m_context.format());
    m_surface.create();
    if (!m_context.makeCurrent(&m_surface)) {
      return;
    }
    setUpScene(m_scene, volume);
    m_camera.m_film.SetSize(o.width, o.height);
    m_camera.m_film.Update();
    m_camera.m_sceneBoundingBox = m_scene.boundingBox;
    m_camera.FrameScene();
    m_renderer = makeRenderer(kind, &m_settings);
    m_fbo = std::make_unique<QOpenGLFramebufferObject>(o.width, o.height);
    m_fbo->bind();
    m_renderer->setScene(&m_scene);
    m_renderer->initialize(static_cast<unsigned int>(o.width), static_cast<unsigned int>(o.height));
    m_renderer->render(m_camera); // uploads, programs
    glFinish();
    m_fbo->release();
    m_context.doneCurrent();
    m_valid = true;
  }

  ~Offscreen()
  {
    if (m_valid && m_context.makeCurrent(&m_surface)) {
      m_renderer->cleanUpResources();
      m_fbo.reset();
      m_context.doneCurrent();
    }
  }

  // Milliseconds per finished frame (glFinish) while the camera orbits.
  FrameCost frameMs(double seconds)
  {
    if (!m_valid || !m_context.makeCurrent(&m_surface)) {
      return {};
    }
    m_fbo->bind();
    int frames = 0;
    QElapsedTimer t;
    const double cpuStart = bench::processCpuMs();
    t.start();
    while (t.elapsed() < seconds * 1000.0) {
      m_x += 3;
      m_controller.MouseMove(m_x, 0, Qt::LeftButton, Qt::NoModifier, 1.0f);
      m_camera.Update();
      m_renderer->render(m_camera);
      glFinish();
      ++frames;
    }
    FrameCost cost;
    if (frames > 0) {
      cost = { static_cast<double>(t.elapsed()) / frames, (bench::processCpuMs() - cpuStart) / frames };
    }
    m_fbo->release();
    m_context.doneCurrent();
    return cost;
  }

private:
  int m_width;
  int m_height;
  bool m_valid = false;
  int m_x = 0;
  QOpenGLContext m_context;
  QOffscreenSurface m_surface;
  Scene m_scene;
  RenderSettings m_settings;
  Camera m_camera;
  CameraController m_controller;
  std::unique_ptr<IRenderWindow> m_renderer;
  std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
};

double
median(std::vector<double> v)
{
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int
main(int argc, char** argv)
{
  QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
  QApplication app(argc, argv);
  Options o;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      const QStringList wh = args[++i].split('x');
      if (wh.size() == 2) {
        o.width = wh[0].toInt();
        o.height = wh[1].toInt();
      }
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      o.seconds = args[++i].toDouble();
    } else if (args[i] == "--rounds" && i + 1 < args.size()) {
      o.rounds = args[++i].toInt();
    } else if (args[i] == "--kind" && i + 1 < args.size()) {
      o.kind = args[++i];
    } else {
      o.volume = args[i];
    }
  }
  if (o.volume.isEmpty() || o.width <= 0 || o.height <= 0 || o.seconds <= 0.0 || o.rounds <= 0) {
    std::fprintf(stderr,
                 "usage: bench_viewer_frame VOLUME [--size WxH] [--seconds S] [--rounds N] "
                 "[--kind raymarch|pathtrace]\n");
    return 1;
  }
  if (QGuiApplication::platformName() != "xcb") {
    std::fprintf(stderr, "bench_viewer_frame needs an X display (xvfb-run)\n");
    return 1;
  }
  if (!RenderLib::initialize()) {
    return 1;
  }
  std::shared_ptr<ImageXYZC> volume = TiffVolumeReader::loadVolume(o.volume.toStdString());
  if (!volume) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(o.volume));
    return 1;
  }

  for (RendererKind kind : availableRendererKinds()) {
    const char* name = kindName(kind);
    if (!o.kind.isEmpty() && o.kind != QLatin1String(name)) {
      continue;
    }
    double viewMs = 0.0;
    double offMs = 0.0;
    double viewCpuMs = 0.0;
    double offCpuMs = 0.0;
    double paintMs = 0.0;
    double composeMs = 0.0;
    double fps = 0.0;
    {
      QCameraModel cameraModel;
      QTransferFunction transferFunction;
      RenderSettings settings;
      Scene scene;
      setUpScene(scene, volume);
      GLView3D view(&cameraModel, &transferFunction, &settings);
      view.setFixedSize(o.width, o.height);
      view.show();
      for (int i = 0; i < 50 && view.framesPainted() == 0; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
      }
      view.OnUpdateRenderer(static_cast<int>(kind));
      view.resetCamera(scene);
      view.setScene(&scene);
      paintOneFrame(view); // uploads, programs
      Offscreen offscreen(kind, volume, o);
      // Alternating rounds: a shared machine's speed drifts, and both sides see the drift.
      std::vector<double> views;
      std::vector<double> offs;
      std::vector<double> viewCpus;
      std::vector<double> offCpus;
      std::vector<double> paints;
      std::vector<double> composes;
      for (int round = 0; round < o.rounds; ++round) {
        const FrameCost v = viewerFrameMs(view, o.seconds / o.rounds);
        const FrameCost f = offscreen.frameMs(o.seconds / o.rounds);
        views.push_back(v.wallMs);
        viewCpus.push_back(v.cpuMs);
        offs.push_back(f.wallMs);
        offCpus.push_back(f.cpuMs);
        paints.push_back(v.paintMs);
        composes.push_back(v.composeMs);
      }
      viewMs = median(views);
      offMs = median(offs);
      viewCpuMs = median(viewCpus);
      offCpuMs = median(offCpus);
      paintMs = median(paints);
      composeMs = median(composes);
      fps = viewerOrbitFps(view, o.seconds);
    }
    std::printf("viewer_orbit_fps_%s: %.2f\n", name, fps);
    std::printf("viewer_frame_ms_%s: %.2f\n", name, viewMs);
    std::printf("offscreen_frame_ms_%s: %.2f\n", name, offMs);
    const double ratio = offMs > 0.0 ? viewMs / offMs : 0.0;
    std::printf("viewer_vs_offscreen_frame_%s: %.3f\n", name, ratio);
    std::printf("viewer_cpu_ms_%s: %.2f\n", name, viewCpuMs);
    std::printf("offscreen_cpu_ms_%s: %.2f\n", name, offCpuMs);
    std::printf("viewer_paint_ms_%s: %.2f\n", name, paintMs);
    std::printf("viewer_compose_ms_%s: %.2f\n", name, composeMs);
    if (kind == RendererKind::PathTrace) {
      std::printf("viewer_vs_offscreen_frame: %.3f\n", ratio);
    }
    std::fflush(stdout);
  }
  RenderLib::cleanup();
  return 0;
}
