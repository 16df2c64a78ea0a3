/*
 * Checks how samples are sorted into 256 bins and how lookup tables are derived from those bins,
 * with counts small enough to work out by hand. Many cases start from histogramOfBins, where a
 * value is its own bin number; the others pass raw samples to the constructor. Several generators
 * return the table and write window and level through references, both as fractions of the bin
 * range: bounds a and b give a window of (b - a) / 255 and a level of (a + b) / 2 / 255. The last
 * part applies the default table to synthetic channels in which it is known which voxels belong to
 * the object.
 */
#include "renderlib/volume/Histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Histogram whose sample values equal their bin indices (data range [0, 255]), from
// (value, count) pairs; values 0 and 255 must be among them.
Histogram
histogramOfBins(const std::vector<std::pair<int, uint64_t>>& valueCounts)
{
  // One counter for each 16-bit value. The minimum of 0 and maximum of 255 make the scaling v /
  // 255 * 255, which leaves v unchanged.
  std::vector<uint64_t> counts(65536, 0);
  for (const auto& vc : valueCounts) {
    counts[size_t(vc.first)] += vc.second;
  }
  return Histogram::fromValueCounts(counts);
}

// The bin of one sample exactly as the definition reads, computed independently.
size_t
referenceBin(uint16_t v, uint16_t lo, uint16_t hi)
{
  // Without a range the quotient below would be 0 / 0.
  if (hi == lo) {
    return 0;
  }
  // The types are part of the definition: the quotient is computed in float and the half is added
  // in double. Other precision could push a sample close to a half into the neighbouring bin.
  float q = float(v - lo) / float(hi - lo) * float(255);
  return size_t(double(q) + 0.5);
}

} // namespace

TEST(Histogram, FourSamplesLandInTheirRoundedBins)
{
  const uint16_t s[] = { 0, 100, 200, 300 };
  Histogram h(s, 4);
  EXPECT_EQ(h.dataMin, 0);
  EXPECT_EQ(h.dataMax, 300);
  EXPECT_EQ(h.pixelCount, 4u);
  ASSERT_EQ(h.bins.size(), 256u);
  for (size_t k = 0; k < 256; ++k) {
    // 100 / 300 * 255 = 85 and 200 / 300 * 255 = 170.
    const bool filled = k == 0 || k == 85 || k == 170 || k == 255;
    EXPECT_EQ(h.bins[k], filled ? 1u : 0u) << "bin " << k;
  }
  // The four filled bins tie at one sample each, and the lowest index wins.
  EXPECT_EQ(h.maxBin, 0u);
  // A cumulative count includes its own bin: 1 up to bin 84, then 2 from bin 85.
  EXPECT_EQ(h.cumulativeCounts[84], 1u);
  EXPECT_EQ(h.cumulativeCounts[85], 2u);
  EXPECT_EQ(h.cumulativeCounts[255], 4u);
}

TEST(Histogram, ConstantChannelPutsEverySampleInBinZero)
{
  std::vector<uint16_t> s(1000, 777);
  Histogram h(s.data(), s.size());
  EXPECT_EQ(h.dataMin, 777);
  EXPECT_EQ(h.dataMax, 777);
  EXPECT_EQ(h.bins[0], 1000u);
  for (size_t k = 1; k < 256; ++k) {
    EXPECT_EQ(h.bins[k], 0u);
  }
  EXPECT_EQ(h.maxBin, 0u);
}

TEST(Histogram, MaxBinIsTheFirstOfTiedBins)
{
  Histogram h = histogramOfBins({ { 0, 1 }, { 40, 7 }, { 90, 7 }, { 255, 2 } });
  EXPECT_EQ(h.maxBin, 40u);
}

TEST(Histogram, ParallelBuildMatchesTheSampleBySampleDefinition)
{
  // Large enough to be split over threads; values span an odd range so rounding matters.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> dist(1037, 40111);
  std::vector<uint16_t> s(3'000'001);
  for (auto& v : s) {
    v = uint16_t(dist(rng));
  }
  // The extremes are planted outside the drawn range, one near the start and one next to the end,
  // so parts built separately must combine their minimum and maximum before binning.
  s[17] = 1000;
  s[2'999'999] = 50000;
  Histogram h(s.data(), s.size());
  ASSERT_EQ(h.dataMin, 1000);
  ASSERT_EQ(h.dataMax, 50000);
  std::vector<uint32_t> ref(256, 0);
  for (uint16_t v : s) {
    ++ref[referenceBin(v, 1000, 50000)];
  }
  EXPECT_EQ(h.bins, ref);
  EXPECT_EQ(h.pixelCount, s.size());
  // The total would be off if a sample at the border between two parts were dropped or counted
  // twice.
  EXPECT_EQ(h.cumulativeCounts[255], s.size());
}

TEST(Histogram, EmptyInputGivesEmptyBinsAndUsableTables)
{
  // With a count of 0 the pointer must not be read.
  Histogram h(nullptr, 0);
  EXPECT_EQ(h.pixelCount, 0u);
  float w = -1, l = -1;
  // No samples and no range means that divisions by zero threaten in both generators; the tables
  // must still hold ordinary numbers.
  for (float v : h.generatePercentiles(0.5f, 0.983f, w, l)) {
    EXPECT_FALSE(std::isnan(v));
  }
  for (float v : h.generateEqualized()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(WindowLevel, FullWindowIsTheIdentityRamp)
{
  Histogram h = histogramOfBins({ { 0, 1 }, { 255, 1 } });
  // Window 1 around level 0.5 runs from 0 to 1, so entry i is simply its own position i / 255.
  auto lut = h.generateWindowLevel(1.0f, 0.5f, 256);
  ASSERT_EQ(lut.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_FLOAT_EQ(lut[i], float(i) / 255.0f) << i;
  }
}

TEST(WindowLevel, HalfWindowClipsBothQuarters)
{
  Histogram h = histogramOfBins({ { 0, 1 }, { 255, 1 } });
  // The ramp runs from 0.25 to 0.75, which is 63.75 to 191.25 in bins. Entry 63 is therefore the
  // last 0 and entry 192 the first 1.
  auto lut = h.generateWindowLevel(0.5f, 0.5f, 256);
  for (size_t i = 0; i <= 63; ++i) {
    EXPECT_EQ(lut[i], 0.0f) << i;
  }
  for (size_t i = 192; i < 256; ++i) {
    EXPECT_EQ(lut[i], 1.0f) << i;
  }
  // (128 / 255 - 0.25) / 0.5 = 0.5039.
  EXPECT_NEAR(lut[128], 0.5039f, 1e-4);
  EXPECT_GT(lut[64], 0.0f);
  EXPECT_LT(lut[191], 1.0f);
}

TEST(WindowLevel, ZeroWindowIsAStepAtTheLevelWithoutNaN)
{
  Histogram h = histogramOfBins({ { 0, 1 }, { 255, 1 } });
  // The level sits exactly on entry 100, which belongs to the upper side of the step.
  const float level = 100.0f / 255.0f;
  auto lut = h.generateWindowLevel(0.0f, level, 256);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(lut[i], i < 100 ? 0.0f : 1.0f) << i;
  }
  for (float v : h.generateWindowLevel(NAN, 0.5f, 256)) {
    EXPECT_FALSE(std::isnan(v));
  }
}

TEST(Generators, AutoTakesTheOuterBinsInsideTheCountBand)
{
  // N = 10000: the band is 1 < count <= 1000.
  Histogram h =
    histogramOfBins({ { 0, 5000 }, { 10, 500 }, { 20, 1 }, { 200, 2000 }, { 240, 300 }, { 255, 2199 } });
  float w = 0, l = 0;
  auto lut = h.generateAuto(w, l);
  // Bins 10 (500) and 240 (300) are the outermost inside the band; bin 20 holds just 1, and the
  // others exceed 1000. The window is 240 - 10 = 230 bins and the level (10 + 240) / 2 = 125.
  EXPECT_FLOAT_EQ(w, 230.0f / 255.0f);
  EXPECT_FLOAT_EQ(l, 125.0f / 255.0f);
  EXPECT_EQ(lut, h.generateWindowLevel(w, l, 256));
}

TEST(Generators, AutoFallsBackToFullRangeWhenNoBinIsInTheBand)
{
  // Every non-empty bin holds more than a tenth of the samples; empty bins are never inside.
  Histogram h = histogramOfBins({ { 0, 300 }, { 128, 400 }, { 255, 300 } });
  float w = 0, l = 0;
  h.generateAuto(w, l);
  EXPECT_EQ(w, 1.0f);
  EXPECT_EQ(l, 0.5f);
}

TEST(Generators, AutoWithOneBinInTheBandGivesZeroWindow)
{
  // N is 10000 again, and the 1000 samples in bin 60 sit exactly on the upper limit, which still
  // counts as inside. The lower and upper bounds are then the same bin.
  Histogram h = histogramOfBins({ { 0, 5000 }, { 60, 1000 }, { 255, 4000 } });
  float w = 1, l = 0;
  h.generateAuto(w, l);
  EXPECT_EQ(w, 0.0f);
  EXPECT_FLOAT_EQ(l, 60.0f / 255.0f);
}

TEST(Generators, PeakFractionBoundsBinsAboveTenthOfPeak)
{
  // Peak 1000 at bin 50, threshold 100: bins 0 (100) and 70 (100) do not exceed it.
  Histogram h = histogramOfBins({ { 0, 100 }, { 50, 1000 }, { 60, 101 }, { 70, 100 }, { 255, 50 } });
  float w = 0, l = 0;
  h.generatePeakFraction(w, l);
  // Only bins 50 and 60 lie above the threshold, giving a width of 10 and a centre of 55.
  EXPECT_FLOAT_EQ(w, 10.0f / 255.0f);
  EXPECT_FLOAT_EQ(l, 55.0f / 255.0f);
}

TEST(Generators, PeakFractionWithOneDominantBinUsesFullRange)
{
  Histogram h = histogramOfBins({ { 0, 5 }, { 50, 1000 }, { 255, 5 } });
  float w = 0, l = 0;
  h.generatePeakFraction(w, l);
  // Bin 50 alone passes the threshold of 100. Here equal bounds mean the full range, whereas
  // generateAuto keeps a window of zero.
  EXPECT_EQ(w, 1.0f);
  EXPECT_EQ(l, 0.5f);
}

TEST(Generators, BestFitClipsTenPercentAtEachEnd)
{
  // N = 1000, t = 100: prefix exceeds it at bin 10 (110), suffix at bin 200 (110).
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  float w = 0, l = 0;
  h.generateBestFit(w, l);
  // 200 - 10 = 190 and (10 + 200) / 2 = 105.
  EXPECT_FLOAT_EQ(w, 190.0f / 255.0f);
  EXPECT_FLOAT_EQ(l, 105.0f / 255.0f);
}

TEST(Generators, BestFitOnOneBinUsesFullRange)
{
  // N = 1002 and t = 100.2: counted from either end, the sum first exceeds it at bin 128, so the
  // bounds coincide.
  Histogram h = histogramOfBins({ { 0, 1 }, { 128, 1000 }, { 255, 1 } });
  float w = 0, l = 0;
  h.generateBestFit(w, l);
  EXPECT_EQ(w, 1.0f);
  EXPECT_EQ(l, 0.5f);
}

TEST(Generators, PercentilesFindTheBinsPastBothFractionsInEitherOrder)
{
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  float w = 0, l = 0;
  // Of 1000 samples, more than 500 are reached at bin 100 (890). More than 983 are reached only at
  // bin 255, since bin 200 gives 960. The width is 155 and the centre 177.5.
  auto lut = h.generatePercentiles(0.5f, 0.983f, w, l);
  EXPECT_FLOAT_EQ(w, 155.0f / 255.0f);
  EXPECT_FLOAT_EQ(l, 177.5f / 255.0f);
  float w2 = 0, l2 = 0;
  auto lut2 = h.generatePercentiles(0.983f, 0.5f, w2, l2);
  EXPECT_EQ(w, w2);
  EXPECT_EQ(l, l2);
  EXPECT_EQ(lut, lut2);
}

TEST(Generators, PercentilesClampFractionsOutsideTheUnitRange)
{
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  float w = 0, l = 0, w2 = 0, l2 = 0;
  // -3 is treated as 0 and 7 as 1, so the result equals the call with the limits themselves.
  h.generatePercentiles(-3.0f, 7.0f, w, l);
  h.generatePercentiles(0.0f, 1.0f, w2, l2);
  EXPECT_EQ(w, w2);
  EXPECT_EQ(l, l2);
  h.generatePercentiles(NAN, 0.5f, w, l);
  EXPECT_FALSE(std::isnan(w));
}

TEST(Generators, RankValueScalesTheBinIndexOntoTheDataRange)
{
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  // The running count passes 500 at bin 100. The index is divided by the 256 bins, not by 255, so
  // the value is about 99.6 rather than 100.
  EXPECT_FLOAT_EQ(h.rankValue(0.5f), 255.0f * 100.0f / 256.0f);
  EXPECT_FLOAT_EQ(h.rankValue(0.1f), 255.0f * 10.0f / 256.0f);
  // No bin exceeds the whole count: k = B.
  EXPECT_FLOAT_EQ(h.rankValue(1.0f), 255.0f);
  std::vector<uint16_t> flat(10, 40);
  // All ten samples are in bin 0, so k = 0 and the result is the lower end of the widened range,
  // 40 - 1.
  Histogram c(flat.data(), flat.size());
  // A constant channel widens its range by one on each side.
  EXPECT_FLOAT_EQ(c.rankValue(0.5f), 39.0f);
}

TEST(Generators, ControlPointsInterpolateLinearly)
{
  Histogram h = histogramOfBins({ { 0, 1 }, { 255, 1 } });
  auto lut = h.generateControlPoints({ { 0.0f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 0.0f } }, 256);
  EXPECT_EQ(lut[0], 0.0f);
  // Entry 51 is at 0.2, two fifths of the way up to the peak at 0.5. Entry 204 is at 0.8 and
  // mirrors it on the way down.
  EXPECT_NEAR(lut[51], 0.4f, 1e-5);
  EXPECT_NEAR(lut[204], 0.4f, 1e-5);
  EXPECT_EQ(lut[255], 0.0f);
  // Coincident points divide by nothing.
  auto step =
    h.generateControlPoints({ { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 1.0f } }, 256);
  for (float v : step) {
    EXPECT_FALSE(std::isnan(v));
  }
}

TEST(Generators, ChimXWithFourPointsRampsFromTheTenPercentPoint)
{
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  // e = rank(0.1)/255 = 10/256, knee f = rank(0.99)/255 = 255/256.
  const float e = 10.0f / 256.0f;
  const float f = 255.0f / 256.0f;
  auto lut = h.generateChimX(0.01f, 0.9f);
  ASSERT_EQ(lut.size(), 256u);
  EXPECT_EQ(lut[0], 0.0f);
  // 9 / 255 = 0.0353 is still below e = 0.0391, so this entry belongs to the flat start.
  EXPECT_EQ(lut[9], 0.0f);
  // Between e and the knee the table climbs from 0 to 0.8, which gives about 0.387 here.
  EXPECT_NEAR(lut[128], 0.8f * (128.0f / 255.0f - e) / (f - e), 1e-5);
  EXPECT_EQ(lut[255], 1.0f);
}

TEST(Generators, ChimXWhoseTenPercentPointIsTheMinimumUsesThreePoints)
{
  // Bin 0 alone holds 500 of 1000 samples, more than a tenth, so the ten percent point has index 0
  // and coincides with the minimum. The running count reaches 980 at bin 100, short of 990, so the
  // knee stays at 255 / 256.
  Histogram h = histogramOfBins({ { 0, 500 }, { 100, 480 }, { 255, 20 } });
  const float knee = 255.0f / 256.0f;
  auto lut = h.generateChimX(0.01f, 0.9f);
  EXPECT_EQ(lut[0], 0.0f);
  // Straight from (0, 0) to the knee: no flat start.
  EXPECT_GT(lut[1], 0.0f);
  EXPECT_NEAR(lut[128], 0.8f * (128.0f / 255.0f) / knee, 1e-5);
  // 254 / 255 lies just below 255 / 256, so this entry is still on the ramp, at almost 0.8; only
  // the last one is past the knee.
  EXPECT_NEAR(lut[254], 0.8f * (254.0f / 255.0f) / knee, 1e-5);
  EXPECT_EQ(lut[255], 1.0f);
}

TEST(Generators, ChimXOnAConstantChannelStaysInUnitRange)
{
  std::vector<uint16_t> flat(100, 5);
  Histogram h(flat.data(), flat.size());
  auto lut = h.generateChimX(0.01f, 0.9f);
  for (float v : lut) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_EQ(lut[255], 1.0f);
}

TEST(Generators, EqualizedFollowsTheCumulativeCounts)
{
  // s = 1 / (1000 - 50)
  Histogram h = histogramOfBins({ { 0, 50 }, { 10, 60 }, { 100, 780 }, { 200, 70 }, { 255, 40 } });
  auto lut = h.generateEqualized(256);
  // The scale leaves out bin 0's samples but the running count keeps them, so the table starts
  // above 0.
  EXPECT_NEAR(lut[0], 50.0f / 950.0f, 1e-6);
  // Bin 50 is empty and repeats the count reached at bin 10, 50 + 60 = 110.
  EXPECT_NEAR(lut[50], 110.0f / 950.0f, 1e-6);
  EXPECT_NEAR(lut[150], 890.0f / 950.0f, 1e-6);
  EXPECT_EQ(lut[255], 1.0f); // 1000 / 950 clamps
}

TEST(Generators, EqualizedOfAConstantChannelIsTheFullRangeRamp)
{
  std::vector<uint16_t> flat(100, 9);
  Histogram h(flat.data(), flat.size());
  // All samples are in bin 0, so the divisor 100 - 100 would be 0 and the plain ramp takes its
  // place.
  auto lut = h.generateEqualized(256);
  EXPECT_EQ(lut, h.generateWindowLevel(1.0f, 0.5f, 256));
}

// ---------------------------------------------------------------------------------
// The table every channel starts with, on channels whose background is one level or
// a narrow band: it must never make the background opaque (a white box), never map
// more voxels to full opacity than the object holds, and never divide by zero.

namespace {

// samples and object run in parallel: the same index means the same voxel in both.
struct SyntheticChannel
{
  const char* name;
  std::vector<uint16_t> samples;
  std::vector<bool> object; // which voxels belong to the object
};

// 64 × 64 × 16 voxels; `inObject(x, y, z)` marks the object, `value(isObject, rng)`
// gives each voxel's sample.
template<class InObject, class Value>
SyntheticChannel
makeChannel(const char* name, InObject inObject, Value value)
{
  SyntheticChannel c{ name, {}, {} };
  // A fixed seed makes the noise the same on each run, so the limits in the test are met or missed
  // repeatably.
  std::mt19937 rng(7);
  for (int z = 0; z < 16; ++z) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const bool o = inObject(x, y, z);
        c.object.push_back(o);
        c.samples.push_back(value(o, rng));
      }
    }
  }
  return c;
}

std::vector<SyntheticChannel>
syntheticChannels()
{
  // 10 x 10 x 6 = 600 voxels out of 65536, under one percent.
  auto cube = [](int x, int y, int z) { return x >= 20 && x < 30 && y >= 20 && y < 30 && z >= 4 && z < 10; };
  auto ball = [](int x, int y, int z) {
    // Depth is stretched by three, which flattens the ball so that it fits the 16 slices: it
    // reaches from z = 3 to z = 13.
    const int dx = x - 32, dy = y - 32, dz = (z - 8) * 3;
    return dx * dx + dy * dy + dz * dz < 18 * 18;
  };
  std::vector<SyntheticChannel> out;
  out.push_back(makeChannel("constant background and a bright object", cube, [](bool o, std::mt19937& rng) {
    return uint16_t(o ? 5000 + rng() % 400 : 100);
  }));
  out.push_back(
    makeChannel("two-level mask", cube, [](bool o, std::mt19937&) { return uint16_t(o ? 255 : 0); }));
  out.push_back(
    makeChannel("segmentation labels", ball, [](bool o, std::mt19937&) { return uint16_t(o ? 3 : 0); }));
  // Negative noise is clipped to 0, so about half of the background piles up on one level while
  // the rest trails off above it.
  out.push_back(makeChannel("offset-clipped noise", cube, [](bool o, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 60.0);
    const double v = (o ? 3000.0 : 0.0) + noise(rng);
    return uint16_t(std::clamp(v, 0.0, 65535.0));
  }));
  out.push_back(makeChannel("sparse cells in noise", ball, [](bool o, std::mt19937& rng) {
    std::normal_distribution<double> noise(900.0, 200.0);
    return uint16_t(std::clamp((o ? 29000.0 : 0.0) + noise(rng), 0.0, 65535.0));
  }));
  // No voxel differs from the others: there is no object to show.
  out.push_back(makeChannel(
    "all constant", [](int, int, int) { return false; }, [](bool, std::mt19937&) { return uint16_t(700); }));
  return out;
}

} // namespace

TEST(DefaultTable, NeverMoreOpaqueVoxelsThanTheObjectAndNoOpaqueBackground)
{
  for (const SyntheticChannel& c : syntheticChannels()) {
    SCOPED_TRACE(c.name);
    const Histogram h(c.samples.data(), c.samples.size());
    // Both start at -1, so a window that is not written fails the check for a positive value.
    float window = -1.0f, level = -1.0f;
    const std::vector<float> lut = h.generateDefault(window, level);
    ASSERT_EQ(lut.size(), kLutLength);
    EXPECT_TRUE(std::isfinite(window) && window > 0.0f) << window;
    EXPECT_TRUE(std::isfinite(level)) << level;
    size_t objectVoxels = 0, opaque = 0, backgroundVoxels = 0, backgroundShown = 0, objectShown = 0;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      // The table is indexed by bin, not by sample value, so each sample goes through binOf first.
      const float t = lut[h.binOf(c.samples[i])];
      ASSERT_TRUE(std::isfinite(t) && t >= 0.0f && t <= 1.0f);
      opaque += t >= 1.0f;
      if (c.object[i]) {
        ++objectVoxels;
        objectShown += t > 0.0f;
      } else {
        ++backgroundVoxels;
        // Faint opacity counts as well. With the cube, 65536 - 600 = 64936 voxels are background
        // and at most 649 of them may show.
        backgroundShown += t > 0.0f;
      }
    }
    // In the constant channel no voxel is marked as object, so the limit is 0 and nothing may be
    // opaque.
    EXPECT_LE(opaque, objectVoxels);
    // The background stays clear (a few noise voxels at its edge may show faintly) and
    // the object shows.
    EXPECT_LE(backgroundShown, backgroundVoxels / 100) << backgroundShown << " of " << backgroundVoxels;
    // For the cube this asks for 600 * 9 / 10 = 540 visible voxels.
    EXPECT_GE(objectShown, objectVoxels * 9 / 10) << objectShown << " of " << objectVoxels;
  }
}

// Dense data, where the percentiles lie in the data, keep the percentile table.
TEST(DefaultTable, DenseDataKeepsThePercentileTable)
{
  std::vector<uint16_t> samples;
  for (int i = 0; i < 100000; ++i) {
    // 7919 and 4000 have no common factor, so the values step through 0 to 3999 without repeating
    // and then start over. 100000 samples give each value 25 times, an even spread without a
    // dominant background level.
    samples.push_back(uint16_t((i * 7919) % 4000));
  }
  const Histogram h(samples.data(), samples.size());
  float w1, l1, w2, l2;
  EXPECT_EQ(h.generateDefault(w1, l1), h.generatePercentiles(kPercentileLow, kPercentileHigh, w2, l2));
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(l1, l2);
}
