#include "renderlib/volume/FuseKernel.h"
#include "renderlib/volume/ImageXYZC.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Sample = std::function<uint16_t(uint32_t c, size_t v)>;

std::shared_ptr<ImageXYZC>
makeImage(uint32_t sx, uint32_t sy, uint32_t sz, uint32_t sc, const Sample& f)
{
  const size_t voxels = size_t(sx) * sy * sz;
  auto data = ImageXYZC::allocateSamples(voxels * sc * 2);
  auto* s = reinterpret_cast<uint16_t*>(data.get());
  for (uint32_t c = 0; c < sc; ++c) {
    for (size_t v = 0; v < voxels; ++v) {
      s[c * voxels + v] = f(c, v);
    }
  }
  return std::make_shared<ImageXYZC>(sx, sy, sz, sc, 16, data, 1.0f, 1.0f, 1.0f);
}

// Deterministic scattered samples, a different range per channel.
uint16_t
scattered(uint32_t c, size_t v)
{
  uint32_t h = uint32_t(v) * 2654435761u + c * 40503u + 12345u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return uint16_t(100 * c + h % (1000 + 7919 * c));
}

// The fuse written out plainly: one channel after another over every voxel, straight
// from the formula (no tables), into a cleared buffer.
std::vector<uint8_t>
referenceFuse(const ImageXYZC& img, const std::vector<glm::vec3>& colors)
{
  const size_t voxels = size_t(img.sizeX()) * img.sizeY() * img.sizeZ();
  std::vector<uint8_t> out(voxels * 3, 0);
  const size_t k = std::min<size_t>(colors.size(), img.sizeC());
  for (size_t i = 0; i < k; ++i) {
    const glm::vec3 c = colors[i];
    if (c == glm::vec3(0.0f)) {
      continue;
    }
    const ImageChannel& ch = *img.channel(uint32_t(i));
    for (size_t v = 0; v < voxels; ++v) {
      int index = 0;
      if (ch.max > ch.min) {
        const float f = float(ch.data[v] - ch.min) / float(ch.max - ch.min);
        index = int(double(f) * 255.0 + 0.5);
      }
      const float l = ch.lut[size_t(index)];
      for (int j = 0; j < 3; ++j) {
        const float value = c[j] * l * 255.0f;
        const uint8_t b = std::isnan(value) || value <= 0.0f ? 0 : value >= 255.0f ? 255 : uint8_t(value);
        out[3 * v + j] = std::max(out[3 * v + j], b);
      }
    }
  }
  return out;
}

std::vector<uint8_t>
fused(const ImageXYZC& img, const std::vector<glm::vec3>& colors, unsigned workers)
{
  const size_t voxels = size_t(img.sizeX()) * img.sizeY() * img.sizeZ();
  // Garbage beforehand: every byte must be written.
  std::vector<uint8_t> out(voxels * 3, 0xA5);
  img.fuse(colors, out.data(), workers);
  return out;
}

std::vector<uint8_t>
fusedWith(FuseKernel kernel, const ImageXYZC& img, const std::vector<glm::vec3>& colors, unsigned workers)
{
  const size_t voxels = size_t(img.sizeX()) * img.sizeY() * img.sizeZ();
  std::vector<uint8_t> out(voxels * 3, 0xA5);
  fuseWithKernel(img, colors, out.data(), workers, kernel);
  return out;
}

const FuseKernel kKernels[] = { FuseKernel::Scalar, FuseKernel::Sse41, FuseKernel::Avx512Vbmi };

std::string
kernelName(FuseKernel k)
{
  switch (k) {
    case FuseKernel::Scalar:
      return "Scalar";
    case FuseKernel::Sse41:
      return "Sse41";
    case FuseKernel::Avx512Vbmi:
      return "Avx512Vbmi";
  }
  return "Unknown";
}

// Index of the first byte where got and expected differ (got.size() when none), and a
// message naming it.
std::string
firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected)
{
  if (got.size() != expected.size()) {
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      return "byte " + std::to_string(i) + " (voxel " + std::to_string(i / 3) + ") is " +
             std::to_string(got[i]) + ", expected " + std::to_string(expected[i]);
    }
  }
  return {};
}

std::vector<float>
constantLut(float value)
{
  return std::vector<float>(256, value);
}

std::vector<float>
rampLut()
{
  std::vector<float> lut(256);
  for (int i = 0; i < 256; ++i) {
    lut[size_t(i)] = i / 255.0f;
  }
  return lut;
}

struct FuseCase
{
  std::string name;
  uint32_t sx, sy, sz, sc;
  Sample samples;
  // Lookup table of each channel; empty keeps the image's initial one.
  std::vector<std::vector<float>> luts;
  std::vector<glm::vec3> colors;
  unsigned workers;
  // Expected RGB of voxel 0 where the case pins it down (empty: only the reference).
  std::vector<uint8_t> voxel0;
};

void
PrintTo(const FuseCase& c, std::ostream* os)
{
  *os << c.name;
}

std::vector<FuseCase>
cases()
{
  const auto bright = [](uint32_t, size_t) -> uint16_t { return 1000; };
  const auto twoLevels = [](uint32_t, size_t v) -> uint16_t { return v % 2 ? 4000 : 10; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
    // Components combine by maximum: red and green give yellow, two equal reds stay
    // that red instead of adding up.
    { "RedAndGreenMakeYellow",
      4,
      4,
      4,
      2,
      twoLevels,
      { constantLut(1.0f), constantLut(1.0f) },
      { { 1, 0, 0 }, { 0, 1, 0 } },
      3,
      { 255, 255, 0 } },
    { "EqualRedsDoNotAdd",
      4,
      4,
      4,
      2,
      twoLevels,
      { constantLut(0.6f), constantLut(0.6f) },
      { { 1, 0, 0 }, { 1, 0, 0 } },
      3,
      { 153, 0, 0 } },
    // A black channel is skipped; colours past the channel count are ignored and
    // channels past the colour list are left out.
    { "BlackChannelSkipped",
      5,
      3,
      2,
      3,
      scattered,
      { rampLut(), constantLut(1.0f), rampLut() },
      { { 0, 0, 0 }, { 0, 0, 0 }, { 0.2f, 0.9f, 0.5f }, { 1, 1, 1 } },
      2,
      {} },
    { "ChannelsPastTheColourListLeftOut",
      5,
      3,
      2,
      3,
      scattered,
      { constantLut(1.0f), constantLut(1.0f), {} },
      { { 0, 0, 0.5f } },
      2,
      { 0, 0, 127 } },
    { "NoColourGivesBlack", 3, 3, 3, 2, scattered, {}, {}, 4, { 0, 0, 0 } },
    // Voxel counts not divisible by the worker count (nor by the vector width), over
    // many ranges: every voxel is written, each with its own value.
    { "PrimeVoxelCountFourWorkers",
      61,
      59,
      57,
      3,
      scattered,
      { rampLut(), rampLut(), rampLut() },
      { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
      4,
      {} },
    { "PrimeVoxelCountSevenWorkers",
      61,
      59,
      57,
      3,
      scattered,
      { rampLut(), {}, rampLut() },
      { { 1, 0.5f, 0 }, { 0, 1, 0.25f }, { 0.3f, 0.3f, 1 } },
      7,
      {} },
    { "OneWorker", 13, 7, 3, 2, scattered, {}, { { 1, 1, 1 }, { 0.5f, 0.25f, 1 } }, 1, {} },
    // Min equal to max: every sample reads table entry 0.
    { "ConstantChannelReadsEntryZero",
      6,
      5,
      4,
      1,
      bright,
      { [] {
        auto l = constantLut(1.0f);
        l[0] = 0.25f;
        return l;
      }() },
      { { 1, 1, 1 } },
      3,
      { 63, 63, 63 } },
    { "SingleVoxel",
      1,
      1,
      1,
      2,
      scattered,
      { constantLut(1.0f), constantLut(1.0f) },
      { { 0.5f, 0, 0 }, { 0, 0, 1 } },
      4,
      { 127, 0, 255 } },
    // Out-of-range colours and table values saturate; NaN counts as nothing.
    { "OutOfRangeValuesSaturate",
      8,
      8,
      2,
      3,
      scattered,
      { constantLut(2.0f), constantLut(-1.0f), constantLut(nan) },
      { { 1, 0.25f, 0 }, { 1, 1, 1 }, { 1, 1, 1 } },
      3,
      { 255, 127, 0 } },
    { "NonFiniteColours",
      8,
      8,
      2,
      2,
      scattered,
      { constantLut(1.0f), constantLut(1.0f) },
      { { nan, 1, -1 }, { std::numeric_limits<float>::infinity(), 0, 0 } },
      3,
      { 255, 255, 0 } },
  };
}

// Every case runs on each kernel the processor supports, and once through ImageXYZC::fuse.
class FuseTable : public ::testing::TestWithParam<std::tuple<FuseCase, FuseKernel>>
{};

TEST_P(FuseTable, MatchesThePlainSequentialFuse)
{
  const FuseCase& fc = std::get<0>(GetParam());
  const FuseKernel kernel = std::get<1>(GetParam());
  if (!fuseKernelSupported(kernel)) {
    GTEST_SKIP() << kernelName(kernel) << " is not supported here";
  }
  auto img = makeImage(fc.sx, fc.sy, fc.sz, fc.sc, fc.samples);
  for (size_t c = 0; c < fc.luts.size(); ++c) {
    if (!fc.luts[c].empty()) {
      img->channel(uint32_t(c))->lut = fc.luts[c];
    }
  }
  const std::vector<uint8_t> expected = referenceFuse(*img, fc.colors);
  const std::vector<uint8_t> got = fusedWith(kernel, *img, fc.colors, fc.workers);
  EXPECT_EQ(firstDifference(got, expected), "");
  if (!fc.voxel0.empty()) {
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), fc.voxel0);
  }
  if (kernel == fastestFuseKernel()) {
    EXPECT_EQ(firstDifference(fused(*img, fc.colors, fc.workers), expected), "") << "through ImageXYZC::fuse";
  }
}

INSTANTIATE_TEST_SUITE_P(Fuse,
                         FuseTable,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::ValuesIn(kKernels)),
                         [](const ::testing::TestParamInfo<std::tuple<FuseCase, FuseKernel>>& info) {
                           return std::get<0>(info.param).name + "_" + kernelName(std::get<1>(info.param));
                         });

class FuseKernels : public ::testing::TestWithParam<FuseKernel>
{
protected:
  void SetUp() override
  {
    if (!fuseKernelSupported(GetParam())) {
      GTEST_SKIP() << kernelName(GetParam()) << " is not supported here";
    }
  }
};

// Every one of 32 channels tinted: the result is the maximum over all of them.
TEST_P(FuseKernels, ThirtyTwoChannelsAllShown)
{
  auto img = makeImage(9, 7, 5, 32, scattered);
  std::vector<glm::vec3> colors;
  for (int c = 0; c < 32; ++c) {
    colors.emplace_back((c % 3) / 2.0f, ((c + 1) % 4) / 3.0f, (c % 5) / 4.0f);
    img->channel(uint32_t(c))->lut = rampLut();
  }
  EXPECT_EQ(firstDifference(fusedWith(GetParam(), *img, colors, 0), referenceFuse(*img, colors)), "");
}

// Every sample value of a data range, through a table whose 256 entries tint to 256
// different bytes (entry i to 255 - i), so the output names the table index each sample
// read: an index one off for any sample shows. The ranges include the narrowest (one
// step), the widest, both ends of the sample values and a constant channel; a few
// samples more than the range holds make the count odd and not a multiple of a vector.
TEST_P(FuseKernels, EverySampleReadsTheIndexOfTheFormula)
{
  std::vector<float> distinct(256);
  for (int i = 0; i < 256; ++i) {
    distinct[size_t(i)] = (255 - i + 0.5f) / 255.0f;
  }
  const struct
  {
    uint16_t min, max;
  } ranges[] = { { 0, 65535 },     { 0, 65534 },     { 1, 65535 }, { 0, 1 },         { 1000, 1001 },
                 { 65534, 65535 }, { 0, 255 },       { 3, 258 },   { 12345, 54321 }, { 7, 100 },
                 { 0, 510 },       { 40000, 40767 }, { 500, 500 }, { 65535, 65535 } };
  for (const auto& r : ranges) {
    const size_t span = size_t(r.max) - r.min + 1;
    const size_t voxels = span + 37;
    // Channel 0 steps through the range, channel 1 (left black) holds noise that must
    // not show.
    auto img = makeImage(uint32_t(voxels), 1, 1, 2, [&](uint32_t c, size_t v) -> uint16_t {
      return c == 0 ? uint16_t(r.min + (v * 7919) % span) : scattered(c, v);
    });
    ASSERT_EQ(img->channel(0)->min, r.min);
    ASSERT_EQ(img->channel(0)->max, r.max);
    img->channel(0)->lut = distinct;
    img->channel(1)->lut = constantLut(1.0f);
    const std::vector<glm::vec3> colors = { { 1, 1, 1 }, { 0, 0, 0 } };
    const std::vector<uint8_t> got = fusedWith(GetParam(), *img, colors, 3);
    EXPECT_EQ(firstDifference(got, referenceFuse(*img, colors)), "") << "range " << r.min << ".." << r.max;
    // The ends of the range read the first and the last entry (a constant channel the first).
    for (size_t v = 0; v < voxels; ++v) {
      const uint16_t x = img->channel(0)->data[v];
      if (x == r.min) {
        ASSERT_EQ(got[3 * v], 255) << "range " << r.min << ".." << r.max << ", voxel " << v;
      } else if (x == r.max) {
        ASSERT_EQ(got[3 * v], 0) << "range " << r.min << ".." << r.max << ", voxel " << v;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fuse,
                         FuseKernels,
                         ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<FuseKernel>& info) {
                           return kernelName(info.param);
                         });

// A table shorter than 256 entries (never made by the generators) reads as zero past
// its end instead of past the allocation.
TEST(Fuse, ShortLookupTableReadsZeroPastItsEnd)
{
  auto img = makeImage(4, 4, 1, 1, [](uint32_t, size_t v) -> uint16_t { return uint16_t(v * 1000); });
  img->channel(0)->lut = std::vector<float>(10, 1.0f);
  const std::vector<uint8_t> out = fused(*img, { { 1, 1, 1 } }, 2);
  EXPECT_EQ(out[0], 255);    // sample 0: entry 0
  EXPECT_EQ(out[3 * 15], 0); // sample 15000 (the maximum): entry 255
}

// An image whose samples are stored with 8 bits holds half as many 16-bit samples as
// voxels: its channels are left out rather than read past the buffer.
TEST(Fuse, ChannelsWithFewerThanSixteenBitsAreLeftOut)
{
  const size_t voxels = 4 * 4 * 4;
  auto data = ImageXYZC::allocateSamples(voxels * 2);
  std::memset(data.get(), 0x7F, voxels * 2);
  ImageXYZC img(4, 4, 4, 2, 8, data, 1, 1, 1);
  img.channel(0)->lut = constantLut(1.0f);
  img.channel(1)->lut = constantLut(1.0f);
  LogCapture log;
  std::vector<uint8_t> out(voxels * 3, 0xA5);
  img.fuse({ { 1, 1, 1 }, { 1, 1, 1 } }, out.data(), 2);
  EXPECT_EQ(out, std::vector<uint8_t>(voxels * 3, 0));
  EXPECT_TRUE(log.contains("bits per sample, not 16"));
}

} // namespace
