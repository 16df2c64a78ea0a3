#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Method numbers carried by the automatic-threshold command.
enum class AutoThresholdMethod : int
{
  Auto = 0,
  PeakFraction = 1,
  BestFit = 2,
  ChimX = 3,
  Pct98 = 4,
};

// Fractions of the samples used for the initial lookup table of every channel and by the
// "Pct98" method.
constexpr float kPercentileLow = 0.5f;
constexpr float kPercentileHigh = 0.983f;

// A bin beside the most populated one still counts as background while it holds at least
// this fraction of the most populated bin's count (3.7 standard deviations out for
// Gaussian noise).
constexpr float kBackgroundTail = 0.001f;

// Number of bins of every histogram in the system.
constexpr size_t kHistogramBins = 256;
// Length of every lookup table.
constexpr size_t kLutLength = 256;

// 256-bin histogram of one channel's 16-bit samples over [dataMin, dataMax], and the
// lookup-table generators that read it. Immutable after construction, so one instance can be
// shared by every image that shares the samples; the generators allocate and touch nothing
// else, so any thread may call them.
//
// Window and level are fractions of the data range: window 1 and level 0.5 span
// [dataMin, dataMax].
class Histogram
{
public:
  // Counts `length` samples. Large inputs are counted by several threads; the result is the
  // same as counting them one by one.
  Histogram(const uint16_t* data, size_t length, size_t bins = kHistogramBins);

  // Builds the histogram from the number of occurrences of every 16-bit value (65536 entries),
  // as the reader gathers them while it decodes; identical to counting the samples themselves.
  static Histogram fromValueCounts(const std::vector<uint64_t>& valueCounts, size_t bins = kHistogramBins);

  // Adds the number of occurrences of every value of samples[0, length) to valueCounts
  // (65536 entries). Single-threaded; callers split the work.
  static void countValues(const uint16_t* samples, size_t length, uint64_t* valueCounts);
  // The same with 32-bit counters; the caller keeps every count below 2^32.
  static void countValues(const uint16_t* samples, size_t length, uint32_t* valueCounts);

  // Bin of sample value v: round half up of (v - dataMin) / (dataMax - dataMin) * (bins - 1).
  size_t binOf(uint16_t v) const;

  std::vector<float> generateWindowLevel(float window, float level, size_t length = kLutLength) const;
  std::vector<float> generateAuto(float& window, float& level, size_t length = kLutLength) const;
  std::vector<float> generatePeakFraction(float& window, float& level, size_t length = kLutLength) const;
  std::vector<float> generateBestFit(float& window, float& level, size_t length = kLutLength) const;
  // The two fractions may come in either order; values outside [0, 1] are clamped.
  std::vector<float> generatePercentiles(float p,
                                         float q,
                                         float& window,
                                         float& level,
                                         size_t length = kLutLength) const;
  // The table every channel starts with. Normally generatePercentiles(kPercentileLow,
  // kPercentileHigh). When the low percentile lies in the background band (see
  // background()) or the two percentiles meet, as in masks,
  // segmentations, clipped camera offsets and sparse cells in noise, the window is taken
  // from the samples above that background instead: it starts at the background's upper
  // edge and ends at the kPercentileHigh point of the samples above it, so no background
  // voxel is opaque. Never a zero window. A channel with nothing above its background
  // (a constant one) gets window 1, level 0.5.
  std::vector<float> generateDefault(float& window, float& level, size_t length = kLutLength) const;
  // The background band: the most populated bin and its neighbours on both sides down to
  // kBackgroundTail of its count. False when there is no such narrow band (it would span a
  // quarter of the bins or more: the histogram is the data itself).
  bool background(size_t& bottom, size_t& top) const;
  // Data value below which the fraction f of the samples lies.
  float rankValue(float f) const;
  // Piecewise-linear table through (x, y) points given in increasing x (first x 0, last x 1).
  std::vector<float> generateControlPoints(const std::vector<std::pair<float, float>>& points,
                                           size_t length = kLutLength) const;
  // Window and level are not part of this table; callers keep the channel's previous ones.
  std::vector<float> generateChimX(float a = 0.01f, float b = 0.9f) const;
  // Histogram equalization; window and level are not part of this table.
  std::vector<float> generateEqualized(size_t length = kLutLength) const;

  // Per-bin sample counts.
  std::vector<uint32_t> bins;
  // cumulativeCounts[k] = bins[0] + ... + bins[k].
  std::vector<uint32_t> cumulativeCounts;
  uint16_t dataMin = 0;
  uint16_t dataMax = 0;
  // Index of the most populated bin (the first one when several tie).
  size_t maxBin = 0;
  // Number of samples counted.
  size_t pixelCount = 0;

private:
  Histogram() = default;
  void finish();
  void applyBounds(size_t lo, size_t hi, float& window, float& level) const;
};
