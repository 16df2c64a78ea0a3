// How long until a path-traced frame is clean: PSNR of an N-iteration frame, raw
// and denoised, against a 1024-iteration raw reference of the same view (all JPEG
// quality 92 as the server sends them), the time until a frame reaches 35 dB, and
// the denoiser's cost against one iteration.
//
//   bench_pt_denoise VOLUME.ome.tif [--size 512] [--reference 1024] [--independent]
//
// Three channels shown, default render settings, the camera framing the volume.
// --independent draws every random number from the hash generator (no stratified
// pairs), to measure what the sample pairs give. --sweep "L:SL:SD:SA:F;..." prints
// only the denoised PSNR after 4, 8, 16 and 32 iterations for each set of
// NoiseReductionParams (levels, sigmaLuminance, sigmaDepth, sigmaAlbedo,
// luminanceFalloff), all on the same accumulation: how the defaults were chosen.
// --reference-file PNG keeps the reference (as sent) in that file and reuses it on
// the next run with the same size, for quicker sweeps; --cost-only prints only the
// cost lines (no reference, no table). Prints "name: value" lines;
// bench/pt_denoise.sh runs it beside the VTK peer and adds the comparison.
#include "bench/support/BenchSupport.h"
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLError.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/render/pathtrace/MajorantGrid.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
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

// The process's CPU time in ms. The GL runs on the CPU here, so it is the work
// itself, which other processes' load changes far less than the wall clock.
double
cpuMs()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Rig
{
  Scene scene;
  RenderSettings settings;
  Camera camera;
  std::unique_ptr<RenderGLPT> renderer;

  Rig(std::shared_ptr<ImageXYZC> volume, int size, const PathTraceOptions& options)
  {
    scene.initLights();
    scene.volume = volume;
    scene.initSceneFromImage(volume);
    camera.m_film.SetSize(size, size);
    camera.m_sceneBoundingBox = scene.boundingBox;
    camera.FrameScene();
    camera.Update();
    renderer = std::make_unique<RenderGLPT>(&settings, options);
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

// The image as a client receives it: JPEG quality 92, decoded.
QImage
asSent(const QImage& image)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 92);
  QImage decoded;
  decoded.loadFromData(bytes, "JPEG");
  return decoded.convertToFormat(QImage::Format_RGB32);
}

double
psnr(const QImage& a, const QImage& b)
{
  double s = 0.0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d[3] = { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) };
      for (int v : d) {
        s += v * v;
      }
    }
  }
  const double mse = s / (3.0 * a.width() * a.height());
  return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

struct Point
{
  int n;
  double ms; // cumulative render time until this frame is shown
  double db;
};

// Time at which the PSNR reaches `target`, interpolating between measured points
// (PSNR linear in log N, time linear in N); -1 if no point reaches it.
double
timeToReach(const std::vector<Point>& points, double target)
{
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].db >= target) {
      if (i == 0) {
        return points[0].ms;
      }
      const Point& a = points[i - 1];
      const Point& b = points[i];
      const double f = (target - a.db) / (b.db - a.db);
      const double n = std::exp(std::log(double(a.n)) + f * (std::log(double(b.n)) - std::log(double(a.n))));
      return a.ms + (b.ms - a.ms) * (n - a.n) / double(b.n - a.n);
    }
  }
  return -1.0;
}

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
                 "usage: %s VOLUME.ome.tif [--size 512] [--reference 1024] [--reference-file PNG] "
                 "[--cost-only] [--independent] [--sweep SETS] [--binary-shadows] [--global-majorant] "
                 "[--max-n N] [--compare]\n",
                 argv[0]);
    return 2;
  }
  const std::string path = args[1].toStdString();
  int size = 512;
  int referenceIterations = 1024;
  PathTraceOptions options;
  int maxN = 512;
  bool compare = false;
  QString sweep;
  QString referenceFile;
  bool costOnly = false;
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == "--sweep" && i + 1 < args.size()) {
      sweep = args[++i];
      continue;
    }
    if (args[i] == "--size" && i + 1 < args.size()) {
      size = std::max(16, args[++i].toInt());
    } else if (args[i] == "--reference" && i + 1 < args.size()) {
      referenceIterations = std::max(64, args[++i].toInt());
    } else if (args[i] == "--reference-file" && i + 1 < args.size()) {
      referenceFile = args[++i];
    } else if (args[i] == "--cost-only") {
      costOnly = true;
    } else if (args[i] == "--independent") {
      options.independentSamples = true;
    } else if (args[i] == "--binary-shadows") {
      options.binaryShadowTests = true;
    } else if (args[i] == "--compare") {
      compare = true;
    } else if (args[i] == "--global-majorant") {
      options.globalMajorant = true;
    } else if (args[i] == "--max-n" && i + 1 < args.size()) {
      maxN = std::max(1, args[++i].toInt());
    }
  }

  QOpenGLContext context;
  QOffscreenSurface surface;
  if (!bench::makeCurrentGL33(context, surface)) {
    return 1;
  }

  std::shared_ptr<ImageXYZC> volume = TiffVolumeReader::loadVolume(path);
  if (!volume) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  const std::string s = std::to_string(size);

  if (compare) {
    // One iteration of the estimators this build replaced (blocking shadow tests,
    // one bound for the whole volume) against the current one, in alternating
    // rounds of the same run, so that a shared machine's load falls on both alike.
    // One renderer at a time: two volumes resident at once slow both down.
    PathTraceOptions untimed = options;
    untimed.passTiming = false;
    PathTraceOptions beforeOptions = untimed;
    beforeOptions.binaryShadowTests = true;
    beforeOptions.globalMajorant = true;
    // Beside the wall clock, the process's CPU time (cpuMs).
    std::vector<double> msBefore, msAfter, cpuBefore, cpuAfter;
    for (int round = 0; round < 4; ++round) {
      for (int which = 0; which < 2; ++which) {
        Rig r(volume, size, which == 0 ? beforeOptions : untimed);
        r.settings.noiseReduction = false;
        r.frame(1);
        for (int i = 0; i < 6; ++i) {
          const double c0 = cpuMs();
          const double ms = r.frame(1);
          const double cpu = cpuMs() - c0;
          (which == 0 ? msBefore : msAfter).push_back(ms);
          (which == 0 ? cpuBefore : cpuAfter).push_back(cpu);
        }
      }
    }
    // The work by count: volume fetches per sample over 16 iterations (the same
    // random numbers in any run, so no load changes it).
    double reads[2] = { 0.0, 0.0 };
    for (int which = 0; which < 2; ++which) {
      PathTraceOptions counting = which == 0 ? beforeOptions : untimed;
      counting.countVolumeReads = true;
      Rig r(volume, size, counting);
      r.settings.noiseReduction = false;
      r.frame(16);
      std::vector<float> mean(size_t(size) * size * 4, 0.0f);
      glBindTexture(GL_TEXTURE_2D, r.renderer->accumulationTexture());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, mean.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      double sum = 0.0;
      for (size_t i = 0; i < mean.size(); i += 4) {
        sum += mean[i];
      }
      reads[which] = sum / (double(size) * size);
    }
    std::printf("volume_reads_per_sample_before: %.2f\n", reads[0]);
    std::printf("volume_reads_per_sample_after: %.2f\n", reads[1]);
    std::printf("volume_reads_after_vs_before: %.3f\n", reads[0] > 0.0 ? reads[1] / reads[0] : 0.0);
    const double b = median(msBefore), a = median(msAfter);
    const double cb = median(cpuBefore), ca = median(cpuAfter);
    std::printf("pt_ms_per_iter_%s_before: %.1f\n", s.c_str(), b);
    std::printf("pt_ms_per_iter_%s_after: %.1f\n", s.c_str(), a);
    std::printf("pt_iter_after_vs_before: %.3f\n", b > 0.0 ? a / b : 0.0);
    std::printf("pt_cpu_ms_per_iter_%s_before: %.1f\n", s.c_str(), cb);
    std::printf("pt_cpu_ms_per_iter_%s_after: %.1f\n", s.c_str(), ca);
    std::printf("pt_cpu_after_vs_before: %.3f\n", cb > 0.0 ? ca / cb : 0.0);
    return 0;
  }

  // The reference: raw, from another series of random numbers than the frames
  // measured against it.
  QImage reference;
  if (costOnly) {
    // No reference: only the cost lines below.
  } else if (!referenceFile.isEmpty() && reference.load(referenceFile) && reference.width() == size &&
             reference.height() == size) {
    reference = reference.convertToFormat(QImage::Format_RGB32);
  } else {
    reference = QImage();
    PathTraceOptions referenceOptions = options;
    referenceOptions.sampleSeries = 1;
    referenceOptions.passTiming = false;
    Rig ref(volume, size, referenceOptions);
    ref.settings.noiseReduction = false;
    for (int done = 0; done < referenceIterations; done += 64) {
      ref.frame(std::min(64, referenceIterations - done));
    }
    reference = asSent(ref.renderer->readImage());
    if (!referenceFile.isEmpty()) {
      reference.save(referenceFile, "PNG");
    }
  }

  PathTraceOptions untimed = options;
  untimed.passTiming = false;
  Rig rig(volume, size, untimed);

  if (!sweep.isEmpty()) {
    // Parameter sets "levels:sigmaL:sigmaD:sigmaA:falloff;..." on the same
    // accumulations.
    int doneSweep = 0;
    for (int n : { 4, 8, 16, 32 }) {
      rig.settings.noiseReduction = false;
      rig.frame(n - doneSweep);
      doneSweep = n;
      std::printf("sweep_raw_%d: %.2f\n", n, psnr(asSent(rig.renderer->readImage()), reference));
      for (const QString& set : sweep.split(';')) {
        const QStringList v = set.split(':');
        if (v.size() != 5) {
          continue;
        }
        NoiseReductionParams& p = *rig.renderer->getNoiseReductionParams();
        p.levels = v[0].toInt();
        p.sigmaLuminance = v[1].toFloat();
        p.sigmaDepth = v[2].toFloat();
        p.sigmaAlbedo = v[3].toFloat();
        p.luminanceFalloff = v[4].toFloat();
        p.fullStrengthIterations = 1000;
        rig.settings.noiseReduction = true;
        const double t = rig.frame(0);
        std::printf("sweep_%s_%d: %.2f  (%.0f ms)\n",
                    set.toStdString().c_str(),
                    n,
                    psnr(asSent(rig.renderer->readImage()), reference),
                    t);
      }
      std::fflush(stdout);
    }
    return 0;
  }

  // Cost of one iteration and of the denoiser at full strength.
  rig.settings.noiseReduction = false;
  rig.frame(1); // warm-up
  std::vector<double> iteration, iterationCpu;
  for (int i = 0; i < 9; ++i) {
    const double c0 = cpuMs();
    iteration.push_back(rig.frame(1));
    iterationCpu.push_back(cpuMs() - c0);
  }
  rig.settings.noiseReduction = true;
  rig.frame(0);
  std::vector<double> withDenoise, withoutDenoise;
  for (int i = 0; i < 9; ++i) {
    rig.settings.noiseReduction = true;
    withDenoise.push_back(rig.frame(0));
    rig.settings.noiseReduction = false;
    withoutDenoise.push_back(rig.frame(0));
  }
  const double iterationMs = median(iteration);

  // What the per-brick bounds cost outside the iterations: the first build for a
  // volume (sample ranges on the worker threads, bounds, upload), and a rebuild after
  // a table or opacity change (bounds and upload alone). The renderer pays these in
  // the frame that needs them.
  double gridBuildMs = 0.0, gridTablesMs = 0.0;
  {
    MajorantGrid grid;
    QElapsedTimer t;
    t.start();
    grid.update(rig.scene, rig.renderer->imageGpu(), true);
    glFinish();
    gridBuildMs = t.nsecsElapsed() / 1e6;
    const float opacity = rig.scene.opacity[0];
    rig.scene.opacity[0] = opacity * 0.5f;
    t.restart();
    grid.update(rig.scene, rig.renderer->imageGpu(), false);
    glFinish();
    gridTablesMs = t.nsecsElapsed() / 1e6;
    rig.scene.opacity[0] = opacity;
    grid.release();
  }
  const double denoiseMs = std::max(0.0, median(withDenoise) - median(withoutDenoise));
  // Where the denoiser's time goes: GPU time of its first pass and of the levels
  // after it (each waited for), at full strength.
  std::vector<double> firstPass, laterLevels;
  rig.settings.noiseReduction = true;
  rig.renderer->setPassTiming(true);
  for (int i = 0; i < 9; ++i) {
    rig.frame(0);
    firstPass.push_back(rig.renderer->denoiser().lastFirstPassMs());
    laterLevels.push_back(rig.renderer->denoiser().lastLaterLevelsMs());
  }
  rig.renderer->setPassTiming(false);

  if (costOnly) {
    // CPU time of the process (a software rasteriser's threads included) per
    // iteration and per denoiser run: on a busy machine far steadier than the wall
    // clock, for comparing two builds' denoisers.
    auto cpuMs = [] {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    // All levels however many iterations the measuring adds.
    NoiseReductionParams& params = *rig.renderer->getNoiseReductionParams();
    const int fullStrength = params.fullStrengthIterations;
    params.fullStrengthIterations = 1 << 20;
    rig.settings.noiseReduction = false;
    double t0 = cpuMs();
    for (int i = 0; i < 8; ++i) {
      rig.frame(1);
    }
    const double iterationCpu = (cpuMs() - t0) / 8.0;
    t0 = cpuMs();
    for (int i = 0; i < 16; ++i) {
      rig.frame(0);
    }
    const double idleCpu = (cpuMs() - t0) / 16.0;
    rig.settings.noiseReduction = true;
    t0 = cpuMs();
    for (int i = 0; i < 16; ++i) {
      rig.frame(0);
    }
    const double denoiseCpu = (cpuMs() - t0) / 16.0 - idleCpu;
    // And with 1, 2, ... levels: the first pass and each later level's share.
    const int fullLevels = params.levels;
    for (int levels = 1; levels <= fullLevels; ++levels) {
      params.levels = levels;
      t0 = cpuMs();
      for (int i = 0; i < 16; ++i) {
        rig.frame(0);
      }
      std::printf("denoise_cpu_ms_%d_levels: %.2f\n", levels, (cpuMs() - t0) / 16.0 - idleCpu);
    }
    params.levels = fullLevels;
    params.fullStrengthIterations = fullStrength;
    std::printf("pt_cpu_ms_per_iter_%s: %.1f\n", s.c_str(), iterationCpu);
    std::printf("denoise_cpu_ms_%s: %.2f\n", s.c_str(), denoiseCpu);
    std::printf("denoise_cpu_vs_iteration: %.3f\n", iterationCpu > 0.0 ? denoiseCpu / iterationCpu : 0.0);
    std::printf("pt_ms_per_iter_%s: %.1f\n", s.c_str(), iterationMs);
    std::printf("denoise_ms_%s: %.2f\n", s.c_str(), denoiseMs);
    std::printf("denoise_first_pass_ms_%s: %.2f\n", s.c_str(), median(firstPass));
    std::printf("denoise_later_levels_ms_%s: %.2f\n", s.c_str(), median(laterLevels));
    std::printf("denoise_vs_iteration: %.3f\n", iterationMs > 0.0 ? denoiseMs / iterationMs : 0.0);
    return 0;
  }

  // The table: raw and denoised PSNR of the same accumulation at each N.
  rig.settings.dirtyFlags.SetDirty(CameraDirty);
  std::vector<Point> raw, denoised;
  const int table[] = { 1, 4, 8, 16, 32, 64, 128, 256, 512 };
  int done = 0;
  double renderMs = 0.0;
  for (int n : table) {
    if (n > maxN) {
      break;
    }
    rig.settings.noiseReduction = false;
    renderMs += rig.frame(n - done);
    done = n;
    const double rawDb = psnr(asSent(rig.renderer->readImage()), reference);
    rig.settings.noiseReduction = true;
    rig.frame(0);
    const int levels = rig.renderer->denoiseLevels();
    const double denoisedDb = psnr(asSent(rig.renderer->readImage()), reference);
    raw.push_back({ n, renderMs, rawDb });
    denoised.push_back({ n, renderMs + (levels > 0 ? denoiseMs : 0.0), denoisedDb });
    std::printf("psnr_raw_%d: %.2f\n", n, rawDb);
    std::printf("psnr_denoised_%d: %.2f\n", n, denoisedDb);
    std::printf("denoise_levels_%d: %d\n", n, levels);
    std::printf("render_ms_%d: %.0f\n", n, renderMs);
    // Past 64 only as long as a column has not reached 35 dB.
    if (n >= 64 && rawDb >= 35.0 && denoisedDb >= 35.0) {
      break;
    }
  }
  std::printf("reference_iterations: %d\n", referenceIterations);
  std::printf("pt_ms_per_iter_%s: %.1f\n", s.c_str(), iterationMs);
  std::printf("pt_cpu_ms_per_iter_%s: %.1f\n", s.c_str(), median(iterationCpu));
  std::printf("denoise_ms_%s: %.2f\n", s.c_str(), denoiseMs);
  std::printf("denoise_first_pass_ms_%s: %.2f\n", s.c_str(), median(firstPass));
  std::printf("denoise_later_levels_ms_%s: %.2f\n", s.c_str(), median(laterLevels));
  std::printf("majorant_grid_build_ms: %.1f\n", gridBuildMs);
  std::printf("majorant_grid_tables_ms: %.1f\n", gridTablesMs);
  std::printf("denoise_vs_iteration: %.3f\n", iterationMs > 0.0 ? denoiseMs / iterationMs : 0.0);
  std::printf("clean_ms_%s: %.0f\n", s.c_str(), timeToReach(denoised, 35.0));
  std::printf("clean_ms_%s_raw: %.0f\n", s.c_str(), timeToReach(raw, 35.0));
  return 0;
}
