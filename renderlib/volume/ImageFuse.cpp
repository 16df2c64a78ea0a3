// ImageXYZC::fuse: the shown channels composited into one RGB8 volume.
//
// Every sample value of a channel maps to one of 256 lookup-table entries and so to one
// tinted colour. The table kernels reduce each channel to a 65536-entry packed-colour table
// (R | G << 8 | B << 16) built once per call, then do a table lookup per channel and a
// per-byte maximum. The AVX-512 kernel instead computes the entry index of 64 samples at a
// time in vector arithmetic (the same operations in the same precisions, so the same
// index) and looks the tinted bytes up in each component's 256-entry byte table with
// byte permutes over four 64-byte registers: the only tables read are 768 bytes per
// channel, so each core's share of the cache is left to the samples.
#include "renderlib/volume/FuseKernel.h"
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
// cache level while every channel adds to them. A multiple of 64 (one vector of voxels
// for every kernel).
constexpr size_t kBlockVoxels = 2048;

struct FuseInput
{
  const uint16_t* data = nullptr;
  uint32_t min = 0;
  uint32_t max = 0;
  // Component j (R, G, B) of the tinted colour of each lookup-table entry, and whether
  // that component is anywhere non-zero.
  std::array<std::array<uint8_t, 256>, 3> bytes{};
  std::array<bool, 3> used{};
  // Sample value -> packed RGB; built only for the table kernels.
  std::vector<uint32_t> table;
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

// Fills in the tinted component bytes and, when `packedTable`, the 65536-entry table.
// False when the channel adds nothing (every entry black).
bool
prepareInput(const ImageChannel& channel, const glm::vec3& colour, bool packedTable, FuseInput& in)
{
  std::array<uint32_t, 256> packed{};
  uint32_t any = 0;
  for (size_t i = 0; i < packed.size(); ++i) {
    const float l = i < channel.lut.size() ? channel.lut[i] : 0.0f;
    for (int j = 0; j < 3; ++j) {
      const uint8_t b = tintByte(colour[j], l);
      in.bytes[size_t(j)][i] = b;
      in.used[size_t(j)] = in.used[size_t(j)] || b != 0;
      packed[i] |= uint32_t(b) << (8 * j);
    }
    any |= packed[i];
  }
  if (any == 0) {
    return false;
  }
  const uint32_t m0 = channel.min;
  const uint32_t m1 = channel.max;
  in.min = m0;
  in.max = m1;
  if (!packedTable) {
    return true;
  }
  std::vector<uint32_t>& table = in.table;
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

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" register that
// -Wmaybe-uninitialized reports wherever they are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define BRIGHTFOLD_GCC12_AVX512_WARNING_OFF
#endif

#define BRIGHTFOLD_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

constexpr size_t kGroup = 64; // voxels per AVX-512 step: one byte per voxel in a register

// Byte selectors that interleave three 64-byte planes R, G, B into 192 bytes RGBRGB...:
// output register k takes byte q from R or G (one 128-byte table, G at 64) through rg[k],
// and, where bit q of b[k] is set, from B through bIndex[k].
struct Interleave
{
  uint8_t rg[3][kGroup];
  uint8_t bIndex[3][kGroup];
  uint64_t b[3];
};

constexpr Interleave
makeInterleave()
{
  Interleave t{};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t q = 0; q < kGroup; ++q) {
      const size_t p = k * kGroup + q;
      const size_t voxel = p / 3;
      const size_t component = p % 3;
      t.rg[k][q] = uint8_t(component == 1 ? voxel + kGroup : voxel);
      t.bIndex[k][q] = uint8_t(voxel);
      if (component == 2) {
        t.b[k] |= uint64_t(1) << q;
      }
    }
  }
  return t;
}

constexpr Interleave kInterleave = makeInterleave();

// Lookup-table indices of 16 samples, exactly as lutIndex computes them for a channel
// with min < max: clamp into [min, max], (x - min) / (max - min) in float, then * 255 +
// 0.5 in double and truncation. The product of a float and 255 is exact in double, so a
// fused multiply-add gives the same sum. The quotient is at most 1, so the index is at
// most 255 and no clamp is needed after it.
BRIGHTFOLD_AVX512_VBMI inline __m128i
indices16(__m256i raw, __m512i m0, __m512i m1, __m512 range)
{
  __m512i x = _mm512_cvtepu16_epi32(raw);
  x = _mm512_min_epu32(_mm512_max_epu32(x, m0), m1);
  const __m512 f = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(x, m0)), range);
  const __m512d scale = _mm512_set1_pd(255.0);
  const __m512d half = _mm512_set1_pd(0.5);
  const __m512d lo = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(f)), scale), half);
  const __m512d hi = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(f, 1)), scale), half);
  const __m512i index =
    _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
  return _mm512_cvtepi32_epi8(index);
}

// Indices of the `count` (1..64) samples at d; lanes past count are 0. Reads no sample
// past d + count.
BRIGHTFOLD_AVX512_VBMI inline __m512i
indices64(const uint16_t* d, size_t count, __m512i m0, __m512i m1, __m512 range)
{
  __m128i part[4];
  for (size_t q = 0; q < 4; ++q) {
    const size_t first = q * 16;
    __m256i raw;
    if (count >= first + 16) {
      raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + first));
    } else if (count > first) {
      raw = _mm256_maskz_loadu_epi16(__mmask16((1u << (count - first)) - 1u), d + first);
    } else {
      raw = _mm256_setzero_si256();
    }
    part[q] = indices16(raw, m0, m1, range);
  }
  const __m512i lo = _mm512_inserti64x2(_mm512_castsi128_si512(part[0]), part[1], 1);
  const __m512i hi = _mm512_inserti64x2(_mm512_castsi128_si512(part[2]), part[3], 1);
  return _mm512_inserti64x4(lo, _mm512_castsi512_si256(hi), 1);
}

// One component's tinted bytes for 64 indices: bit 7 of an index picks the upper or lower
// half of the 256 entries, bits 0-6 the entry within two 64-byte registers.
BRIGHTFOLD_AVX512_VBMI inline __m512i
lookup256(const __m512i table[4], __m512i index, __mmask64 upper)
{
  const __m512i lower = _mm512_permutex2var_epi8(table[0], index, table[1]);
  const __m512i higher = _mm512_permutex2var_epi8(table[2], index, table[3]);
  return _mm512_mask_blend_epi8(upper, lower, higher);
}

BRIGHTFOLD_AVX512_VBMI BRIGHTFOLD_SAMPLE_LOOP void
fuseAvx512Vbmi(const std::vector<FuseInput>& inputs, uint8_t* out, size_t lo, size_t hi)
{
  constexpr size_t kGroups = kBlockVoxels / kGroup;
  __m512i acc[3][kGroups];
  for (size_t b = lo; b < hi; b += kBlockVoxels) {
    const size_t n = std::min(kBlockVoxels, hi - b);
    const size_t groups = (n + kGroup - 1) / kGroup;
    for (size_t j = 0; j < 3; ++j) {
      for (size_t g = 0; g < groups; ++g) {
        acc[j][g] = _mm512_setzero_si512();
      }
    }
    for (const FuseInput& in : inputs) {
      __m512i table[3][4];
      for (size_t j = 0; j < 3; ++j) {
        for (size_t h = 0; h < 4; ++h) {
          table[j][h] = _mm512_loadu_si512(in.bytes[j].data() + h * kGroup);
        }
      }
      if (in.max <= in.min) {
        // A constant channel: every sample reads entry 0.
        for (size_t j = 0; j < 3; ++j) {
          const __m512i c = _mm512_set1_epi8(char(in.bytes[j][0]));
          for (size_t g = 0; g < groups; ++g) {
            acc[j][g] = _mm512_max_epu8(acc[j][g], c);
          }
        }
        continue;
      }
      const __m512i m0 = _mm512_set1_epi32(int(in.min));
      const __m512i m1 = _mm512_set1_epi32(int(in.max));
      const __m512 range = _mm512_set1_ps(float(in.max - in.min));
      const uint16_t* d = in.data + b;
      for (size_t g = 0; g < groups; ++g) {
        const __m512i index = indices64(d + g * kGroup, std::min(kGroup, n - g * kGroup), m0, m1, range);
        const __mmask64 upper = _mm512_movepi8_mask(index);
        for (size_t j = 0; j < 3; ++j) {
          if (in.used[j]) {
            acc[j][g] = _mm512_max_epu8(acc[j][g], lookup256(table[j], index, upper));
          }
        }
      }
    }
    uint8_t* o = out + 3 * b;
    for (size_t g = 0; g < groups; ++g, o += 3 * kGroup) {
      const size_t bytes = 3 * std::min(kGroup, n - g * kGroup);
      for (size_t k = 0; k < 3; ++k) {
        const __m512i rg = _mm512_loadu_si512(kInterleave.rg[k]);
        const __m512i bi = _mm512_loadu_si512(kInterleave.bIndex[k]);
        __m512i v = _mm512_permutex2var_epi8(acc[0][g], rg, acc[1][g]);
        v = _mm512_mask_permutexvar_epi8(v, kInterleave.b[k], bi, acc[2][g]);
        if (bytes >= (k + 1) * kGroup) {
          _mm512_storeu_si512(o + k * kGroup, v);
        } else if (bytes > k * kGroup) {
          const size_t left = bytes - k * kGroup;
          _mm512_mask_storeu_epi8(o + k * kGroup, (uint64_t(1) << left) - 1u, v);
        }
      }
    }
  }
}

#if defined(BRIGHTFOLD_GCC12_AVX512_WARNING_OFF)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

bool
fuseKernelSupported(FuseKernel kernel)
{
  switch (kernel) {
    case FuseKernel::Scalar:
      return true;
    case FuseKernel::Sse41:
#if defined(__x86_64__)
      return __builtin_cpu_supports("sse4.1");
#else
      return false;
#endif
    case FuseKernel::Avx512Vbmi:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi");
#else
      return false;
#endif
  }
  return false;
}

FuseKernel
fastestFuseKernel()
{
  static const FuseKernel best = fuseKernelSupported(FuseKernel::Avx512Vbmi) ? FuseKernel::Avx512Vbmi
                                 : fuseKernelSupported(FuseKernel::Sse41)    ? FuseKernel::Sse41
                                                                             : FuseKernel::Scalar;
  return best;
}

void
fuseWithKernel(const ImageXYZC& image,
               const std::vector<glm::vec3>& colors,
               uint8_t* out,
               unsigned workers,
               FuseKernel kernel)
{
  const size_t voxels = size_t(image.sizeX()) * image.sizeY() * image.sizeZ();
  if (!out || voxels == 0) {
    return;
  }
  const size_t channelBytes = size_t(image.bitsPerPixel() / 8) * voxels;
  const uint32_t k = static_cast<uint32_t>(std::min<size_t>(colors.size(), image.sizeC()));
  const bool packedTables = kernel != FuseKernel::Avx512Vbmi;

  std::vector<FuseInput> inputs;
  inputs.reserve(k);
  for (uint32_t i = 0; i < k; ++i) {
    const glm::vec3& c = colors[i];
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f) {
      continue;
    }
    const ImageChannel& channel = *image.channel(i);
    if (!channel.data || channelBytes / 2 < voxels) {
      // Fewer than 8 bits per sample stored: the channel holds fewer 16-bit samples
      // than voxels, and reading one per voxel would run past it.
      LOG_WARNING << "fuse: channel " << i << " has " << image.bitsPerPixel()
                  << " bits per sample, not 16; it is left out";
      continue;
    }
    FuseInput in;
    in.data = channel.data;
    if (prepareInput(channel, c, packedTables, in)) {
      inputs.push_back(std::move(in));
    }
  }

  if (workers == 0) {
    workers = workerCount();
  }
  // Enough ranges per worker to even out uneven progress, each a multiple of 64 voxels
  // (whole vectors for every kernel; 192 output bytes, so ranges that start on a cache
  // line share none) and large enough that handing it out costs nothing next to fusing it.
  size_t rangeVoxels = (voxels + size_t(workers) * 8 - 1) / (size_t(workers) * 8);
  rangeVoxels = std::min<size_t>(std::max<size_t>(rangeVoxels, 4096), 65536);
  rangeVoxels = (rangeVoxels + 63) & ~size_t(63);
  const size_t ranges = (voxels + rangeVoxels - 1) / rangeVoxels;

  parallelTasks(
    ranges,
    [&](size_t task, unsigned) {
      const size_t lo = task * rangeVoxels;
      const size_t hi = std::min(voxels, lo + rangeVoxels);
      switch (kernel) {
#if defined(__x86_64__)
        case FuseKernel::Avx512Vbmi:
          fuseAvx512Vbmi(inputs, out, lo, hi);
          return;
        case FuseKernel::Sse41:
          fuseSse41(inputs, out, lo, hi);
          return;
#endif
        default:
          fuseScalar(inputs, out, lo, hi);
          return;
      }
    },
    workers);
}

void
ImageXYZC::fuse(const std::vector<glm::vec3>& colors, uint8_t* out, unsigned workers) const
{
  fuseWithKernel(*this, colors, out, workers, fastestFuseKernel());
}
