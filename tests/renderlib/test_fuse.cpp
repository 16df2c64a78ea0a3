#include "renderlib/volume/ImageXYZC.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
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

class FuseTable : public ::testing::TestWithParam<FuseCase>
{};

TEST_P(FuseTable, MatchesThePlainSequentialFuse)
{
  const FuseCase& fc = GetParam();
  auto img = makeImage(fc.sx, fc.sy, fc.sz, fc.sc, fc.samples);
  for (size_t c = 0; c < fc.luts.size(); ++c) {
    if (!fc.luts[c].empty()) {
      img->channel(uint32_t(c))->lut = fc.luts[c];
    }
  }
  const std::vector<uint8_t> expected = referenceFuse(*img, fc.colors);
  const std::vector<uint8_t> got = fused(*img, fc.colors, fc.workers);
  ASSERT_EQ(got.size(), expected.size());
  size_t firstDiff = got.size();
  for (size_t i = 0; i < got.size() && firstDiff == got.size(); ++i) {
    if (got[i] != expected[i]) {
      firstDiff = i;
    }
  }
  EXPECT_EQ(firstDiff, got.size()) << "byte " << firstDiff << " (voxel " << firstDiff / 3 << ") is "
                                   << int(got[firstDiff % got.size()]) << ", expected "
                                   << int(expected[firstDiff % got.size()]);
  if (!fc.voxel0.empty()) {
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), fc.voxel0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuse,
                         FuseTable,
                         ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FuseCase>& info) { return info.param.name; });

// Every one of 32 channels tinted: the result is the maximum over all of them.
TEST(Fuse, ThirtyTwoChannelsAllShown)
{
  auto img = makeImage(9, 7, 5, 32, scattered);
  std::vector<glm::vec3> colors;
  for (int c = 0; c < 32; ++c) {
    colors.emplace_back((c % 3) / 2.0f, ((c + 1) % 4) / 3.0f, (c % 5) / 4.0f);
    img->channel(uint32_t(c))->lut = rampLut();
  }
  EXPECT_EQ(fused(*img, colors, 0), referenceFuse(*img, colors));
}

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
