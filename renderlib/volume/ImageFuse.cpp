// ImageXYZC::fuse: the shown channels composited into one RGB8 volume.
//
// Every sample value of a channel maps to one packed colour (R | G << 8 | B << 16), so each
// channel is reduced to a 65536-entry table built once per call; the voxel loop is then a
// table lookup per channel and a per-byte maximum, which keeps it close to the speed at
// which the samples can be read.
#include "renderlib/volume/ImageXYZC.h"

#include "renderlib/core/Logging.h"
#include "renderlib/core/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kTableSize = 65536;
// Voxels fused per pass over the channels: the block's accumulators stay in the first
// cache level while every channel adds to them. A multiple of 4 (one vector of voxels).
constexpr size_t kBlockVoxels = 2048;

struct FuseInput
{
  const uint16_t* data = nullptr;
  std::vector<uint32_t> table; // sample value -> packed RGB
};

// trunc(colour * value * 255) as an unsigned byte; NaN and negatives give 0, anything
// above 255 gives 255 (a colour or table value above 1 saturates instead of wrapping).
uint8_t
tintByte(float colour, float value)
{
  float v = colour * value;
  v *= 255.0f;
  if (!(v > 0.0f)) {
    return 0;
  }
  if (v >= 255.0f) {
    return 255;
  }
  return static_cast<uint8_t>(v);
}

// Table index of sample x for a channel with data range [m0, m1]: the division in float,
// the rest in double. A constant channel (m0 == m1) maps to entry 0; a sample outside the
// range (never the case for the samples the range was taken from) to the nearer end.
int
lutIndex(uint32_t x, uint32_t m0, uint32_t m1)
{
  if (m1 <= m0) {
    return 0;
  }
  const uint32_t xc = std::min(std::max(x, m0), m1);
  const float f = static_cast<float>(xc - m0) / static_cast<float>(m1 - m0);
  const int index = static_cast<int>(static_cast<double>(f) * 255.0 + 0.5);
  return std::min(std::max(index, 0), 255);
}

// False when the channel adds nothing (every entry black).
bool
buildTable(const ImageChannel& channel, const glm::vec3& colour, std::vector<uint32_t>& table)
{
  std::array<uint32_t, 256> packed{};
  uint32_t any = 0;
  for (size_t i = 0; i < packed.size(); ++i) {
    const float l = i < channel.lut.size() ? channel.lut[i] : 0.0f;
    packed[i] = uint32_t(tintByte(colour.r, l)) | uint32_t(tintByte(colour.g, l)) << 8 |
                uint32_t(tintByte(colour.b, l)) << 16;
    any |= packed[i];
  }
  if (any == 0) {
    return false;
  }
  const uint32_t m0 = channel.min;
  const uint32_t m1 = channel.max;
  table.resize(kTableSize);
  std::fill(table.begin(), table.begin() + m0, packed[size_t(lutIndex(m0, m0, m1))]);
  for (uint32_t x = m0; x <= m1; ++x) {
    table[x] = packed[size_t(lutIndex(x, m0, m1))];
  }
  std::fill(table.begin() + m1 + 1, table.end(), packed[size_t(lutIndex(m1, m0, m1))]);
  return true;
}

inline uint32_t
maxBytes(uint32_t a, uint32_t b)
{
  return std::max(a & 0xFFu, b & 0xFFu) | std::max(a & 0xFF00u, b & 0xFF00u) |
         std::max(a & 0xFF0000u, b & 0xFF0000u);
}

BRIGHTFOLD_SAMPLE_LOOP void
fuseScalar(const std::vector<FuseInput>& inputs, uint8_t* out, size_t lo, size_t hi)
{
  for (size_t v = lo; v < hi; ++v) {
    uint32_t acc = 0;
    for (const FuseInput& in : inputs) {
      acc = maxBytes(acc, in.table[in.data[v]]);
    }
    out[3 * v] = uint8_t(acc);
    out[3 * v + 1] = uint8_t(acc >> 8);
    out[3 * v + 2] = uint8_t(acc >> 16);
  }
}

#if defined(__x86_64__)
__attribute__((target("sse4.1"))) BRIGHTFOLD_SAMPLE_LOOP void
fuseSse41(const std::vector<FuseInput>& inputs, uint8_t* out, size_t lo, size_t hi)
{
  alignas(16) __m128i acc[kBlockVoxels / 4];
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (size_t b = lo; b < hi; b += kBlockVoxels) {
    const size_t groups = std::min(kBlockVoxels, hi - b) / 4;
    for (size_t i = 0; i < groups; ++i) {
      acc[i] = _mm_setzero_si128();
    }
    for (const FuseInput& in : inputs) {
      const uint16_t* d = in.data + b;
      const uint32_t* t = in.table.data();
      for (size_t i = 0; i < groups; ++i, d += 4) {
        __m128i e = _mm_cvtsi32_si128(int(t[d[0]]));
        e = _mm_insert_epi32(e, int(t[d[1]]), 1);
        e = _mm_insert_epi32(e, int(t[d[2]]), 2);
        e = _mm_insert_epi32(e, int(t[d[3]]), 3);
        acc[i] = _mm_max_epu8(acc[i], e);
      }
    }
    uint8_t* o = out + 3 * b;
    for (size_t i = 0; i < groups; ++i, o += 12) {
      const __m128i p = _mm_shuffle_epi8(acc[i], pack);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), p);
      const int last = _mm_extract_epi32(p, 2);
      std::memcpy(o + 8, &last, 4);
    }
    const size_t done = b + groups * 4;
    const size_t end = std::min(b + kBlockVoxels, hi);
    if (done < end) {
      fuseScalar(inputs, out, done, end);
    }
  }
}
#endif

} // namespace

void
ImageXYZC::fuse(const std::vector<glm::vec3>& colors, uint8_t* out, unsigned workers) const
{
  const size_t voxels = size_t(m_sizeX) * m_sizeY * m_sizeZ;
  if (!out || voxels == 0) {
    return;
  }
  const size_t channelBytes = size_t(m_bitsPerPixel / 8) * voxels;
  const uint32_t k = static_cast<uint32_t>(std::min<size_t>(colors.size(), m_sizeC));

  std::vector<FuseInput> inputs;
  inputs.reserve(k);
  for (uint32_t i = 0; i < k; ++i) {
    const glm::vec3& c = colors[i];
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f) {
      continue;
    }
    const ImageChannel& channel = *m_channels[i];
    if (!channel.data || channelBytes / 2 < voxels) {
      // Fewer than 8 bits per sample stored: the channel holds fewer 16-bit samples
      // than voxels, and reading one per voxel would run past it.
      LOG_WARNING << "fuse: channel " << i << " has " << m_bitsPerPixel
                  << " bits per sample, not 16; it is left out";
      continue;
    }
    FuseInput in;
    in.data = channel.data;
    if (buildTable(channel, c, in.table)) {
      inputs.push_back(std::move(in));
    }
  }

  if (workers == 0) {
    workers = workerCount();
  }
  // Enough ranges per worker to even out uneven progress, each a multiple of 4 voxels
  // and large enough that handing it out costs nothing next to fusing it.
  size_t rangeVoxels = (voxels + size_t(workers) * 8 - 1) / (size_t(workers) * 8);
  rangeVoxels = std::min<size_t>(std::max<size_t>(rangeVoxels, 4096), 65536);
  rangeVoxels = (rangeVoxels + 3) & ~size_t(3);
  const size_t ranges = (voxels + rangeVoxels - 1) / rangeVoxels;

#if defined(__x86_64__)
  const bool sse41 = __builtin_cpu_supports("sse4.1");
#else
  const bool sse41 = false;
#endif
  parallelTasks(
    ranges,
    [&](size_t task, unsigned) {
      const size_t lo = task * rangeVoxels;
      const size_t hi = std::min(voxels, lo + rangeVoxels);
#if defined(__x86_64__)
      if (sse41) {
        fuseSse41(inputs, out, lo, hi);
        return;
      }
#endif
      (void)sse41;
      fuseScalar(inputs, out, lo, hi);
    },
    workers);
}
