// Load benchmark: TiffVolumeReader::loadVolume of one file (decode, every histogram and
// initial lookup table) with the file in the page cache.
//
//   bench_load_volume FILE [RUNS]   one untimed warm-up load, then RUNS timed loads (default 5);
//                                   prints load_ms (median) and the per-run times
//   bench_load_volume --rss FILE    one load in a fresh process; prints peak_rss_mib,
//                                   volume_mib and peak_rss_over_volume_mib
//
// bench/load_volume.sh runs it beside the peers and prints the ratios.
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/io/TiffVolumeReader.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void
warmPageCache(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 24);
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
  }
}

double
peakRssMiB()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

} // namespace

int
main(int argc, char** argv)
{
  if (argc >= 3 && std::strcmp(argv[1], "--rss") == 0) {
    const std::string path = argv[2];
    auto img = TiffVolumeReader::loadVolume(path, false);
    if (!img) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    const double volume = double(img->sizeInBytes()) / (1024.0 * 1024.0);
    const double peak = peakRssMiB();
    std::printf(
      "peak_rss_mib: %.1f\nvolume_mib: %.1f\npeak_rss_over_volume_mib: %.1f\n", peak, volume, peak - volume);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS] | --rss FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
  warmPageCache(path);
  if (!TiffVolumeReader::loadVolume(path, false)) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    warmPageCache(path);
    const auto t0 = std::chrono::steady_clock::now();
    auto img = TiffVolumeReader::loadVolume(path, false);
    const auto t1 = std::chrono::steady_clock::now();
    if (!img) {
      return 1;
    }
    img.reset(); // freeing is not part of the load
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("load_ms: %.1f\n", sorted[sorted.size() / 2]);
  std::printf("load_runs_ms:");
  for (double v : ms) {
    std::printf(" %.1f", v);
  }
  std::printf("\n");
  return 0;
}
