// Channel fusing against the memory traffic it cannot avoid: the median time of
// ImageXYZC::fuse on the first three channels, and of a pass that only reads the same
// input samples and writes the same number of output bytes once (plain copies on the
// same threads), which is what this machine's copy bandwidth allows.
//
//   bench_fuse VOLUME.ome.tif [--reps N]
//
// Prints "name: value" lines: fuse_ms, stream_copy_ms, fuse_vs_stream_copy (target
// at most 2.0), and the bandwidth both stand for.
#include "renderlib/core/Parallel.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

volatile uint64_t g_sink;

// Reads 2 bytes of each input channel and writes 3 bytes per voxel, once: a copy of
// as many input bytes as there are output bytes, and a plain read of the rest, range
// by range on the same threads the fuse uses.
void
streamCopy(const std::vector<const uint16_t*>& inputs, size_t voxels, uint8_t* out)
{
  constexpr size_t kRange = 65536;
  const size_t ranges = (voxels + kRange - 1) / kRange;
  std::vector<uint64_t> sums(workerCount(), 0);
  parallelTasks(ranges, [&](size_t task, unsigned worker) {
    const size_t lo = task * kRange;
    const size_t n = std::min(voxels, lo + kRange) - lo;
    // Output bytes 3n come from the first inputs' bytes (2n each).
    size_t outBytes = 3 * n;
    size_t written = 0;
    uint64_t sum = 0;
    for (const uint16_t* in : inputs) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(in + lo);
      const size_t copy = std::min(outBytes, 2 * n);
      std::memcpy(out + 3 * lo + written, src, copy);
      written += copy;
      outBytes -= copy;
      const uint64_t* rest = reinterpret_cast<const uint64_t*>(src + copy);
      for (size_t i = 0; i < (2 * n - copy) / 8; ++i) {
        sum += rest[i];
      }
    }
    sums[worker] += sum;
  });
  uint64_t total = 0;
  for (uint64_t s : sums) {
    total += s;
  }
  g_sink = total;
}

} // namespace

int
main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s VOLUME.ome.tif [--reps N]\n", argv[0]);
    return 2;
  }
  int reps = 11;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--reps") {
      reps = std::max(1, args[i + 1].toInt());
    }
  }
  std::shared_ptr<ImageXYZC> volume = TiffVolumeReader::loadVolume(args[1].toStdString());
  if (!volume) {
    std::fprintf(stderr, "cannot load %s\n", qPrintable(args[1]));
    return 1;
  }
  const size_t voxels = size_t(volume->sizeX()) * volume->sizeY() * volume->sizeZ();
  const uint32_t shown = std::min<uint32_t>(3, volume->sizeC());
  std::vector<glm::vec3> colors(volume->sizeC(), glm::vec3(0.0f));
  const glm::vec3 palette[3] = { { 1.0f, 0.0f, 1.0f }, { 1.0f, 1.0f, 1.0f }, { 0.0f, 1.0f, 1.0f } };
  std::vector<const uint16_t*> inputs;
  for (uint32_t c = 0; c < shown; ++c) {
    colors[c] = palette[c];
    inputs.push_back(volume->channel(c)->data);
  }

  std::unique_ptr<uint8_t[]> out(new uint8_t[voxels * 3]);
  std::memset(out.get(), 0, voxels * 3); // touched once, as a renderer's kept buffer is
  std::vector<double> fuseMs, copyMs;
  volume->fuse(colors, out.get()); // warm-up
  streamCopy(inputs, voxels, out.get());
  for (int r = 0; r < reps; ++r) {
    QElapsedTimer t;
    t.start();
    volume->fuse(colors, out.get());
    fuseMs.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    streamCopy(inputs, voxels, out.get());
    copyMs.push_back(t.nsecsElapsed() / 1e6);
  }
  const double f = median(fuseMs);
  const double c = median(copyMs);
  const double bytes = double(voxels) * (2.0 * shown + 3.0);
  std::printf("fuse_volume: %ux%ux%u, %u of %u channels\n",
              volume->sizeX(),
              volume->sizeY(),
              volume->sizeZ(),
              shown,
              volume->sizeC());
  std::printf("fuse_threads: %u\n", workerCount());
  std::printf("fuse_bytes_moved_mib: %.0f\n", bytes / (1 << 20));
  std::printf("fuse_ms: %.2f\n", f);
  std::printf("stream_copy_ms: %.2f\n", c);
  std::printf("fuse_gib_s: %.1f\n", bytes / (1 << 30) / (f / 1e3));
  std::printf("stream_copy_gib_s: %.1f\n", bytes / (1 << 30) / (c / 1e3));
  std::printf("fuse_vs_stream_copy: %.2f\n", c > 0.0 ? f / c : 0.0);
  return 0;
}
