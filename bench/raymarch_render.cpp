// Single-pass renderer cost on llvmpipe: the median wall time of one complete frame
// (render + glFinish) at 256², 512² and 1024², in the composite march and the
// maximum-intensity projection, and the time from a channel-colour change to the next
// finished frame (fuse + upload + draw).
//
//   bench_raymarch_render VOLUME.ome.tif [--sizes 256,512,1024] [--frames N] [--modes composite,mip]
//                         [--save DIR]   (each mode's last frame as DIR/<mode>_<size>.png)
//
// Three channels shown (the scene's defaults), the camera placed as the VTK peer's
// (bench_vtk.py: reset, azimuth 20, elevation 20, zoom 1.3) and orbiting half a degree
// per frame so every frame is drawn anew. Prints "name: value".
#include "bench/support/BenchSupport.h"
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/render/raymarch/RenderGL.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

double
median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Rig
{
  Scene scene;
  RenderSettings settings;
  Camera camera;
  std::unique_ptr<RenderGL> renderer;
  std::unique_ptr<Framebuffer> target;

  Rig(std::shared_ptr<ImageXYZC> volume, int size, RayMarchMode mode)
  {
    scene.initLights();
    scene.volume = volume;
    scene.initSceneFromImage(volume);
    settings.rayMarchMode = mode;
    camera.m_film.SetSize(size, size);
    camera.m_sceneBoundingBox = scene.boundingBox;
    camera.FrameScene();
    // The peer's view: its default 30 degree view angle narrowed by a zoom of 1.3, at
    // the distance that fits the box's bounding sphere into 30 degrees, turned by 20
    // degrees of azimuth and of elevation.
    const float radius = 0.5f * glm::length(scene.boundingBox.extent());
    camera.m_fieldOfView = 30.0f / 1.3f;
    camera.m_from = camera.m_target + glm::vec3(0.0f, 0.0f, radius / std::sin(glm::radians(15.0f)));
    camera.OrbitByAngles(-20.0f, 20.0f);
    camera.Update();
    target = std::make_unique<Framebuffer>(size, size, GL_RGBA8);
    renderer = std::make_unique<RenderGL>(&settings);
    renderer->setScene(&scene);
    renderer->initialize(unsigned(size), unsigned(size));
  }
  ~Rig()
  {
    renderer->cleanUpResources();
    target.reset();
  }

  // Wall-clock milliseconds of one frame, GPU finished.
  double frame()
  {
    glBindFramebuffer(GL_FRAMEBUFFER, target->id());
    QElapsedTimer t;
    t.start();
    renderer->render(camera);
    glFinish();
    return t.nsecsElapsed() / 1e6;
  }

  // Fraction of the frame's pixels the volume lights; the frame goes to `save` unless
  // that is empty.
  double coverage(const QString& save)
  {
    glBindFramebuffer(GL_FRAMEBUFFER, target->id());
    QImage frame(target->width(), target->height(), QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, target->width(), target->height(), GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
    if (!save.isEmpty()) {
      frame.mirrored().convertToFormat(QImage::Format_RGB32).save(save);
    }
    const uint8_t* first = frame.constBits();
    const std::vector<uint8_t> px(first, first + size_t(frame.sizeInBytes()));
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      lit += std::max(px[i], std::max(px[i + 1], px[i + 2])) > 8 ? 1 : 0;
    }
    return double(lit) / double(px.size() / 4);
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
    std::fprintf(stderr,
                 "usage: %s VOLUME.ome.tif [--sizes 256,512,1024] [--frames N] [--modes composite,mip]\n",
                 argv[0]);
    return 2;
  }
  std::vector<int> sizes = { 256, 512, 1024 };
  int frames = 9;
  QStringList modes = { "composite", "mip" };
  QString saveDir;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes") {
      sizes.clear();
      for (const QString& s : args[i + 1].split(',')) {
        sizes.push_back(s.toInt());
      }
    } else if (args[i] == "--frames") {
      frames = std::max(1, args[i + 1].toInt());
    } else if (args[i] == "--modes") {
      modes = args[i + 1].split(',');
    } else if (args[i] == "--save") {
      saveDir = args[i + 1];
    }
  }

  QOpenGLContext context;
  QOffscreenSurface surface;
  if (!bench::makeCurrentGL33(context, surface)) {
    return 1;
  }

  std::shared_ptr<ImageXYZC> volume = TiffVolumeReader::loadVolume(args[1].toStdString());
  if (!volume) {
    std::fprintf(stderr, "cannot load %s\n", qPrintable(args[1]));
    return 1;
  }
  std::printf(
    "raymarch_volume: %ux%ux%ux%u\n", volume->sizeX(), volume->sizeY(), volume->sizeZ(), volume->sizeC());

  for (const QString& modeName : modes) {
    const bool mip = modeName == "mip";
    const std::string prefix = mip ? "mip" : "raymarch";
    for (int size : sizes) {
      Rig rig(volume, size, mip ? RayMarchMode_MaxIntensity : RayMarchMode_Composite);
      rig.frame(); // fuse, upload, programs built
      std::vector<double> wall, cpu;
      for (int i = 0; i < frames; ++i) {
        rig.camera.Orbit(0.0f, 0.5f);
        rig.camera.Update();
        const double c0 = bench::processCpuMs();
        wall.push_back(rig.frame());
        cpu.push_back(bench::processCpuMs() - c0);
      }
      std::printf("%s_frame_ms_%d: %.1f\n", prefix.c_str(), size, median(wall));
      std::printf("%s_cpu_ms_%d: %.1f\n", prefix.c_str(), size, median(cpu));
      std::printf("%s_coverage_%d: %.2f\n",
                  prefix.c_str(),
                  size,
                  rig.coverage(saveDir.isEmpty() ? QString()
                                                 : saveDir + "/" + QString::fromStdString(prefix) + "_" +
                                                     QString::number(size) + ".png"));
      if (size == 512) {
        // A channel-colour change: the next frame fuses, uploads and draws (in the
        // projection the colours are applied while drawing, so it only draws).
        std::vector<double> change;
        for (int i = 0; i < std::min(frames, 5); ++i) {
          rig.scene.diffuse[0] = i % 2 ? glm::vec3(1.0f, 0.0f, 1.0f) : glm::vec3(0.9f, 0.1f, 0.8f);
          rig.settings.dirtyFlags.SetDirty(RenderParamsDirty);
          const int before = rig.renderer->fuseCount();
          change.push_back(rig.frame());
          if (rig.renderer->fuseCount() == before && !mip) {
            std::fprintf(stderr, "the colour change did not fuse\n");
            return 1;
          }
        }
        std::printf("%s_colour_change_to_frame_ms_512: %.1f\n", prefix.c_str(), median(change));
      }
    }
  }
  return 0;
}
