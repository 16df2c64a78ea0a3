#include "renderlib/render/pathtrace/MajorantGrid.h"

#include "renderlib/volume/ImageXYZC.h"

#include "support/PathTraceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The per-brick bounds of the path tracer's march: a bound below a value the march
// can read would bias the image, so the ranges are checked against brute force and
// the bounds against the march's own filtered read of every sample in the range.
namespace {

uint32_t
lcg(uint32_t& state)
{
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

struct Size
{
  std::string name;
  uint32_t x, y, z;
};

std::ostream&
operator<<(std::ostream& os, const Size& s)
{
  return os << s.name;
}

class BrickRangesTest : public ::testing::TestWithParam<Size>
{};

TEST_P(BrickRangesTest, MatchBruteForceOverTheWidenedBricks)
{
  const Size& size = GetParam();
  uint32_t state = 12345u;
  // Two channels so that the second one's offset in the buffer is exercised;
  // spikes so that a brick's range hangs on single voxels.
  auto image = makeTestVolume(size.x, size.y, size.z, 2, [&state](uint32_t c, uint32_t, uint32_t, uint32_t) {
    const uint32_t r = lcg(state);
    const uint16_t base = static_cast<uint16_t>(1000 + (r % 500) + 20000 * c);
    return (r % 97 == 0) ? static_cast<uint16_t>(base + 30000) : base;
  });
  const auto* samples = reinterpret_cast<const uint16_t*>(image->data());
  const size_t voxels = size_t(size.x) * size.y * size.z;
  const uint32_t B = MajorantGrid::kBrickVoxels;
  const uint32_t A = MajorantGrid::kApronVoxels;

  for (uint32_t channel = 0; channel < 2; ++channel) {
    const BrickRanges r = MajorantGrid::channelRanges(*image, channel);
    const glm::uvec3 bricks((size.x + B - 1) / B, (size.y + B - 1) / B, (size.z + B - 1) / B);
    ASSERT_EQ(r.bricks, bricks);
    ASSERT_EQ(r.lo.size(), size_t(bricks.x) * bricks.y * bricks.z);
    ASSERT_EQ(r.hi.size(), r.lo.size());
    for (uint32_t bz = 0; bz < bricks.z; ++bz) {
      for (uint32_t by = 0; by < bricks.y; ++by) {
        for (uint32_t bx = 0; bx < bricks.x; ++bx) {
          uint16_t lo = 0xffff, hi = 0;
          for (uint32_t z = 0; z < size.z; ++z) {
            for (uint32_t y = 0; y < size.y; ++y) {
              for (uint32_t x = 0; x < size.x; ++x) {
                // Inside the brick widened by the apron (signed, so the apron can
                // reach below voxel 0).
                auto inside = [&](uint32_t v, uint32_t b) {
                  return int64_t(v) >= int64_t(b) * B - A && int64_t(v) < int64_t(b + 1) * B + A;
                };
                if (inside(x, bx) && inside(y, by) && inside(z, bz)) {
                  const uint16_t s = samples[channel * voxels + (size_t(z) * size.y + y) * size.x + x];
                  lo = std::min(lo, s);
                  hi = std::max(hi, s);
                }
              }
            }
          }
          const size_t i = bx + bricks.x * (by + size_t(bricks.y) * bz);
          EXPECT_EQ(r.lo[i], lo) << "brick " << bx << "," << by << "," << bz << " channel " << channel;
          EXPECT_EQ(r.hi[i], hi) << "brick " << bx << "," << by << "," << bz << " channel " << channel;
        }
      }
    }
  }
  EXPECT_TRUE(MajorantGrid::channelRanges(*image, 2).lo.empty()) << "no such channel";
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         BrickRangesTest,
                         ::testing::Values(Size{ "OneVoxel", 1, 1, 1 },
                                           Size{ "OneBrick", 16, 16, 16 },
                                           Size{ "PartialBricks", 37, 20, 5 },
                                           Size{ "ThinAndTall", 3, 50, 33 },
                                           // Rows reduced in more than one run of columns.
                                           Size{ "WideRows", 300, 3, 2 }),
                         [](const ::testing::TestParamInfo<Size>& info) { return info.param.name; });

// The march's read of one slot for a (filtered) sample s: its normalised value, the
// table's linear filter with clamp-to-edge, times the opacity.
float
marchRead(double s, const ChannelSlot& slot, const std::array<float, 256>& lut)
{
  const float range = slot.intensityMax - slot.intensityMin;
  const float inv = range > 0.0f ? 1.0f / range : 0.0f;
  const float n = static_cast<float>(s) / 65535.0f * (65535.0f * inv) + (-slot.intensityMin * inv);
  const float x = std::min(255.0f, std::max(0.0f, n * 256.0f - 0.5f));
  const int i0 = std::min(255, std::max(0, static_cast<int>(x)));
  const int i1 = std::min(i0 + 1, 255);
  const float f = x - static_cast<float>(i0);
  return (lut[i0] + (lut[i1] - lut[i0]) * f) * slot.opacity;
}

struct BoundCase
{
  std::string name;
  float intensityMin;
  float intensityMax;
  float opacity;
};

std::ostream&
operator<<(std::ostream& os, const BoundCase& c)
{
  return os << c.name;
}

class SlotBoundTest : public ::testing::TestWithParam<BoundCase>
{};

TEST_P(SlotBoundTest, CoversEveryReadOfTheRange)
{
  const BoundCase& c = GetParam();
  ChannelSlot slot;
  slot.intensityMin = c.intensityMin;
  slot.intensityMax = c.intensityMax;
  slot.opacity = c.opacity;
  uint32_t state = 777u;
  for (int table = 0; table < 20; ++table) {
    // Spiky tables: a read between two entries must not escape the bound.
    std::array<float, 256> lut{};
    for (float& v : lut) {
      v = (lcg(state) % 7 == 0) ? static_cast<float>(lcg(state) % 1000) / 1000.0f : 0.0f;
    }
    for (int range = 0; range < 50; ++range) {
      uint16_t lo = static_cast<uint16_t>(lcg(state) % 65536);
      uint16_t hi = static_cast<uint16_t>(std::min<uint32_t>(65535u, lo + lcg(state) % 3000));
      const float bound = MajorantGrid::slotBound(lo, hi, slot, lut);
      float largest = 0.0f;
      for (int k = 0; k <= 400; ++k) {
        const double s = lo + (hi - lo) * (k / 400.0);
        largest = std::max(largest, marchRead(s, slot, lut));
      }
      ASSERT_GE(bound, largest) << "range " << lo << ".." << hi << " table " << table;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slots,
                         SlotBoundTest,
                         ::testing::Values(BoundCase{ "FullRange", 0.0f, 65535.0f, 1.0f },
                                           BoundCase{ "NarrowWindowHalfOpacity", 20000.0f, 24000.0f, 0.5f },
                                           BoundCase{ "ConstantChannel", 5000.0f, 5000.0f, 1.0f },
                                           BoundCase{ "OpacityAboveOne", 100.0f, 40000.0f, 3.0f }),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// What makes the grid worth having: a brick whose samples all map to the table's
// zero part is bounded by 0, so the march crosses it without reading, and a bound
// never exceeds the table's largest value times the opacity.
TEST(SlotBound, IsZeroBelowTheWindowAndAtMostTheLargestEntry)
{
  std::array<float, 256> lut{};
  for (int i = 128; i < 256; ++i) {
    lut[i] = 0.25f + 0.5f * (i - 128) / 127.0f; // a window from entry 128 up
  }
  ChannelSlot slot;
  slot.intensityMin = 0.0f;
  slot.intensityMax = 65535.0f;
  slot.opacity = 0.8f;
  // Entries 0 .. about 62: far below the window.
  EXPECT_EQ(MajorantGrid::slotBound(0, 16000, slot, lut), 0.0f);
  EXPECT_FLOAT_EQ(MajorantGrid::slotBound(0, 65535, slot, lut), 0.75f * 0.8f);
  EXPECT_GT(MajorantGrid::slotBound(33000, 34000, slot, lut), 0.0f);
  EXPECT_LT(MajorantGrid::slotBound(33000, 34000, slot, lut), 0.75f * 0.8f);
  // Table entries that are not finite read as the renderer bounds them.
  lut[200] = NAN;
  EXPECT_FALSE(std::isnan(MajorantGrid::slotBound(0, 65535, slot, lut)));
}

} // namespace
