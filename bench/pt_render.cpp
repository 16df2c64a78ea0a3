// Path-trace cost on llvmpipe: median milliseconds per iteration at 256², 512² and
// 1024² targets, and the time from loadVolume to the first finished frame.
//
//   bench_pt_render VOLUME.ome.tif [--sizes 256,512,1024] [--iters N] [--prefix NAME]
//
// Three channels shown, default render settings, the camera framing the volume.
// Prints "name: value" lines. bench/pt_vs_vtk.sh runs it beside the VTK peer.
#include "bench/support/BenchSupport.h"
#include "renderlib/gl/Gl.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/io/TiffVolumeReader.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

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

struct Rig
{
  Scene scene;
  RenderSettings settings;
  Camera camera;
  std::unique_ptr<RenderGLPT> renderer;

  Rig(std::shared_ptr<ImageXYZC> volume, int size)
  {
    scene.initLights();
    scene.volume = volume;
    scene.initSceneFromImage(volume);
    camera.m_film.SetSize(size, size);
    camera.m_sceneBoundingBox = scene.boundingBox;
    camera.FrameScene();
    camera.Update();
    renderer = std::make_unique<RenderGLPT>(&settings);
    renderer->setScene(&scene);
    renderer->initialize(size, size);
  }
  ~Rig() { renderer->cleanUpResources(); }

  // Wall-clock milliseconds of one frame of `iterations` passes, GPU finished.
  double frame(int iterations)
  {
    camera.m_exposureIterations = iterations;
    QElapsedTimer t;
    t.start();
    renderer->doRender(camera);
    glFinish();
    return t.nsecsElapsed() / 1e6;
  }
};

} // namespace

int
main(int argc, char** argv)
{
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(
      stderr, "usage: %s VOLUME.ome.tif [--sizes 256,512,1024] [--iters N] [--prefix NAME]\n", argv[0]);
    return 2;
  }
  const std::string path = args[1].toStdString();
  std::vector<int> sizes = { 256, 512, 1024 };
  int iters = 9;
  std::string prefix = "pt";
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes") {
      sizes.clear();
      for (const QString& s : args[i + 1].split(',')) {
        sizes.push_back(s.toInt());
      }
    } else if (args[i] == "--iters") {
      iters = std::max(1, args[i + 1].toInt());
    } else if (args[i] == "--prefix") {
      prefix = args[i + 1].toStdString();
    }
  }

  QOpenGLContext context;
  QOffscreenSurface surface;
  if (!bench::makeCurrentGL33(context, surface)) {
    return 1;
  }

  // Load to first finished frame: read, upload, build the programs, one iteration.
  QElapsedTimer firstFrame;
  firstFrame.start();
  std::shared_ptr<ImageXYZC> volume = TiffVolumeReader::loadVolume(path);
  if (!volume) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  const double loadMs = firstFrame.nsecsElapsed() / 1e6;
  {
    Rig rig(volume, 512);
    rig.frame(1);
  }
  const double firstFrameMs = firstFrame.nsecsElapsed() / 1e6;

  std::printf("%s_volume: %ux%ux%ux%u\n",
              prefix.c_str(),
              volume->sizeX(),
              volume->sizeY(),
              volume->sizeZ(),
              volume->sizeC());
  for (int size : sizes) {
    Rig rig(volume, size);
    rig.frame(1); // warm-up: program variants compiled, caches filled
    std::vector<double> wall;
    std::vector<double> gpu;
    std::vector<double> cpu;
    for (int i = 0; i < iters; ++i) {
      const double c0 = bench::processCpuMs();
      wall.push_back(rig.frame(1));
      cpu.push_back(bench::processCpuMs() - c0);
      gpu.push_back(rig.renderer->renderTiming().m_samples[0]);
    }
    std::printf("%s_ms_per_iter_%d: %.1f\n", prefix.c_str(), size, median(wall));
    std::printf("%s_gpu_ms_per_pass_%d: %.1f\n", prefix.c_str(), size, median(gpu));
    std::printf("%s_cpu_ms_per_iter_%d: %.1f\n", prefix.c_str(), size, median(cpu));

    if (size == 512) {
      // What the per-pass GPU wait costs: frames of 4 passes with and without it.
      std::vector<double> timed, untimed;
      for (int i = 0; i < 3; ++i) {
        timed.push_back(rig.frame(4) / 4.0);
        rig.renderer->setPassTiming(false);
        untimed.push_back(rig.frame(4) / 4.0);
        rig.renderer->setPassTiming(true);
      }
      std::printf("%s_ms_per_iter_512_4_per_frame_timed: %.1f\n", prefix.c_str(), median(timed));
      std::printf("%s_ms_per_iter_512_4_per_frame_untimed: %.1f\n", prefix.c_str(), median(untimed));
    }
  }
  {
    // A view resize (a dragged dock resizes it on every mouse move): new targets only,
    // the GPU finished.
    Rig rig(volume, 256);
    rig.frame(1);
    std::vector<double> resize;
    for (int i = 0; i < 5; ++i) {
      const unsigned int side = 256u + 8u * static_cast<unsigned int>(i + 1);
      QElapsedTimer t;
      t.start();
      rig.renderer->resize(side, side);
      glFinish();
      resize.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%s_resize_ms: %.1f\n", prefix.c_str(), median(resize));
  }
  std::printf("%s_load_ms: %.0f\n", prefix.c_str(), loadMs);
  std::printf("first_frame_ms: %.0f\n", firstFrameMs);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  return 0;
}
