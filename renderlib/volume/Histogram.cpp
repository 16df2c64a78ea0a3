/*
 * Counts 16-bit samples into bins and turns the counts into lookup tables. The constructor tallies
 * how often each value occurs, over several threads for large inputs, and hands the tally to
 * fromValueCounts, which finds the data range, places values through binOf and lets finish derive
 * maxBin and cumulativeCounts. Several generators then search the bins for a low and a high point,
 * convert them to a window and level and end in generateWindowLevel; generateChimX instead goes
 * through rankValue and generateControlPoints. In fromValueCounts the range must be set before
 * binOf runs, and the bins filled before finish.
 */
#include "renderlib/volume/Histogram.h"

#include "renderlib/core/Parallel.h"

#include <algorithm>
#include <cmath>

namespace {

// One counter per possible uint16_t, so a sample can index the table without a range check.
constexpr size_t kValueCount = 65536;
// Below this many samples one thread counts faster than several.
constexpr size_t kParallelThreshold = 1u << 20;

// Entry of a lookup table at position i of a table of `length` entries: i / (length - 1).
float
tablePosition(size_t i, size_t length)
{
  // A one-entry table sits at position 0 instead of dividing by zero.
  return length > 1 ? static_cast<float>(i) / static_cast<float>(length - 1) : 0.0f;
}

float
clampUnit(float v)
{
  if (!(v >= 0.0f)) { // also NaN
    return 0.0f;
  }
  return v > 1.0f ? 1.0f : v;
}

} // namespace

Histogram::Histogram(const uint16_t* data, size_t length, size_t bins)
{
  std::vector<uint64_t> counts(kValueCount, 0);
  if (data != nullptr && length > 0) {
    if (length < kParallelThreshold) {
      countValues(data, length, counts.data());
    } else {
      const unsigned workers = workerCount();
      // Aims at four tasks per worker, but at least 262144 samples each. With 8 workers and
      // 1048576 samples the even share would be 32768, so the minimum wins and 4 tasks result.
      const size_t chunk =
        std::max<size_t>(kParallelThreshold / 4, (length + workers * 4 - 1) / (workers * 4));
      const size_t tasks = (length + chunk - 1) / chunk;
      // One table per worker, not per task, so no two threads increment the same counter. Its size
      // is passed to parallelTasks below because worker indexes it.
      std::vector<std::vector<uint64_t>> partial(std::min<size_t>(workers, tasks));
      parallelTasks(
        tasks,
        [&](size_t task, unsigned worker) {
          auto& mine = partial[worker];
          // Allocated on a worker's first task; the table of a worker that got none stays empty
          // and the merge skips it.
          if (mine.empty()) {
            mine.assign(kValueCount, 0);
          }
          const size_t begin = task * chunk;
          // The last task may be shorter than chunk.
          countValues(data + begin, std::min(chunk, length - begin), mine.data());
        },
        static_cast<unsigned>(partial.size()));
      for (const auto& p : partial) {
        if (!p.empty()) {
          for (size_t v = 0; v < kValueCount; ++v) {
            counts[v] += p[v];
          }
        }
      }
    }
  }
  *this = fromValueCounts(counts, bins);
}

BRIGHTFOLD_SAMPLE_LOOP void
Histogram::countValues(const uint16_t* samples, size_t length, uint64_t* valueCounts)
{
  for (size_t i = 0; i < length; ++i) {
    ++valueCounts[samples[i]];
  }
}

BRIGHTFOLD_SAMPLE_LOOP void
Histogram::countValues(const uint16_t* samples, size_t length, uint32_t* valueCounts)
{
  for (size_t i = 0; i < length; ++i) {
    ++valueCounts[samples[i]];
  }
}

Histogram
Histogram::fromValueCounts(const std::vector<uint64_t>& valueCounts, size_t bins)
{
  Histogram h;
  // At least one bin keeps the later bins.size() - 1 from wrapping around.
  if (bins == 0) {
    bins = 1;
  }
  h.bins.assign(bins, 0);
  h.cumulativeCounts.assign(bins, 0);
  const size_t n = std::min(valueCounts.size(), kValueCount);
  // first == n doubles as the mark for "no sample found yet".
  size_t first = n;
  size_t last = 0;
  uint64_t total = 0;
  for (size_t v = 0; v < n; ++v) {
    if (valueCounts[v] != 0) {
      if (first == n) {
        first = v;
      }
      last = v;
      total += valueCounts[v];
    }
  }
  if (first == n) {
    // No samples: an empty histogram over [0, 0].
    h.finish();
    return h;
  }
  // binOf reads dataMin and dataMax, so both must be set before the loop that fills wide.
  h.dataMin = static_cast<uint16_t>(first);
  h.dataMax = static_cast<uint16_t>(last);
  h.pixelCount = static_cast<size_t>(total);
  // Counts beyond 32 bits (channels of more than 4G samples) saturate instead of wrapping.
  std::vector<uint64_t> wide(bins, 0);
  for (size_t v = first; v <= last; ++v) {
    if (valueCounts[v] != 0) {
      wide[h.binOf(static_cast<uint16_t>(v))] += valueCounts[v];
    }
  }
  for (size_t k = 0; k < bins; ++k) {
    h.bins[k] = static_cast<uint32_t>(std::min<uint64_t>(wide[k], UINT32_MAX));
  }
  h.finish();
  return h;
}

size_t
Histogram::binOf(uint16_t v) const
{
  // A constant channel goes wholly to bin 0, which also avoids a zero divisor; so do values below
  // the range.
  if (dataMax <= dataMin || v <= dataMin) {
    return 0;
  }
  // With a range of 100 to 300 and 256 bins, v = 200 gives q = 127.5 and lands in bin 128. The
  // half is added in double because a float sum could round a q just below one half up to the next
  // bin.
  const float q = static_cast<float>(v - dataMin) / static_cast<float>(dataMax - dataMin) *
                  static_cast<float>(bins.size() - 1);
  const size_t index = static_cast<size_t>(static_cast<double>(q) + 0.5);
  // Values above dataMax end in the last bin.
  return std::min(index, bins.size() - 1);
}

void
Histogram::finish()
{
  maxBin = 0;
  for (size_t k = 1; k < bins.size(); ++k) {
    // Strictly greater, so the first of several equal bins stays maxBin.
    if (bins[k] > bins[maxBin]) {
      maxBin = k;
    }
  }
  // The running sum stays in 64 bits and is capped only when stored, so cumulativeCounts never
  // decreases.
  uint64_t sum = 0;
  for (size_t k = 0; k < bins.size(); ++k) {
    sum += bins[k];
    cumulativeCounts[k] = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  }
}

// Ramp from 0 at level - window / 2 to 1 at level + window / 2, clamped outside. Window 0.5 and
// level 0.5 start it at 0.25, so position 0.375 gets 0.25. A negative window yields a falling
// ramp.
std::vector<float>
Histogram::generateWindowLevel(float window, float level, size_t length) const
{
  std::vector<float> lut(length, 0.0f);
  const float lo = level - window * 0.5f;
  for (size_t i = 0; i < length; ++i) {
    const float x = tablePosition(i, length);
    if (window == 0.0f) {
      // A hard step at the level; the sample exactly at the level is shown.
      lut[i] = x < level ? 0.0f : 1.0f;
      continue;
    }
    const float t = (x - lo) / window;
    if (t < 0.0f) {
      lut[i] = 0.0f;
    } else if (t > 1.0f) {
      // False for NaN alone, since both comparisons above also fail for NaN.
      lut[i] = 1.0f;
    } else if (t == t) {
      lut[i] = t;
    } else {
      lut[i] = 0.0f; // a NaN window or level
    }
  }
  return lut;
}

// Spans the first to the last bin that holds more than 0.01% and at most 10% of the samples. For
// 1000000 samples these are counts from 101 to 100000, so neither sparse bins nor a dominating
// peak can set an end.
std::vector<float>
Histogram::generateAuto(float& window, float& level, size_t length) const
{
  const size_t B = bins.size();
  const size_t a = pixelCount / 10000;
  const size_t b = pixelCount / 10;
  // The starting values lo = B - 1 and hi = 0 are crossed, so with several bins and no match hi <
  // lo selects the full range.
  size_t lo = B - 1;
  for (size_t k = 0; k < B; ++k) {
    if (a < bins[k] && bins[k] <= b) {
      lo = k;
      break;
    }
  }
  size_t hi = 0;
  // The test decrements after comparing, so k reaches 0 without the unsigned index wrapping.
  for (size_t k = B; k-- > 0;) {
    if (a < bins[k] && bins[k] <= b) {
      hi = k;
      break;
    }
  }
  if (hi < lo) {
    window = 1.0f;
    level = 0.5f;
  } else {
    const float denom = static_cast<float>(B - 1);
    // With 256 bins, lo = 51 and hi = 204 give window 153 / 255 = 0.6 and level 127.5 / 255 = 0.5.
    window = static_cast<float>(hi - lo) / denom;
    level = (static_cast<float>(lo) + static_cast<float>(hi - lo) * 0.5f) / denom;
  }
  return generateWindowLevel(window, level, length);
}

// Converts a bin pair to window and level. Bins 51 and 102 of 256 give window 0.2 and level 0.3; a
// pair that meets or is reversed gives the full range, window 1 and level 0.5.
void
Histogram::applyBounds(size_t lo, size_t hi, float& window, float& level) const
{
  const size_t B = bins.size();
  size_t width = B - 1;
  size_t start = 0;
  if (hi > lo) {
    width = hi - lo;
    start = lo;
  }
  const float denom = static_cast<float>(B - 1);
  window = static_cast<float>(width) / denom;
  level = (static_cast<float>(start) + static_cast<float>(width) * 0.5f) / denom;
}

std::vector<float>
Histogram::generatePeakFraction(float& window, float& level, size_t length) const
{
  const size_t B = bins.size();
  // A tenth of the peak, rounded down: a peak of 1005 gives 100, so an end bin needs at least 101
  // samples. In an empty histogram no bin passes, and applyBounds falls back to the full range.
  const float t = std::floor(static_cast<float>(bins[maxBin]) * 0.1f);
  size_t lo = 0;
  for (size_t k = 0; k < B; ++k) {
    if (static_cast<float>(bins[k]) > t) {
      lo = k;
      break;
    }
  }
  size_t hi = 0;
  for (size_t k = B; k-- > 0;) {
    if (static_cast<float>(bins[k]) > t) {
      hi = k;
      break;
    }
  }
  applyBounds(lo, hi, window, level);
  return generateWindowLevel(window, level, length);
}

// Walks in from each end until more than a tenth of the samples is passed; with 1000 samples each
// end is the bin holding the 101st from its side. If one bin holds both points, applyBounds
// returns the full range.
std::vector<float>
Histogram::generateBestFit(float& window, float& level, size_t length) const
{
  const size_t B = bins.size();
  const uint64_t t = pixelCount / 10;
  size_t lo = 0;
  uint64_t sum = 0;
  for (size_t k = 0; k < B; ++k) {
    sum += bins[k];
    if (sum > t) {
      lo = k;
      break;
    }
  }
  size_t hi = 0;
  // The second walk counts from the top, so the sum starts again.
  sum = 0;
  for (size_t k = B; k-- > 0;) {
    sum += bins[k];
    if (sum > t) {
      hi = k;
      break;
    }
  }
  applyBounds(lo, hi, window, level);
  return generateWindowLevel(window, level, length);
}

std::vector<float>
Histogram::generatePercentiles(float p, float q, float& window, float& level, size_t length) const
{
  // Fractions outside [0, 1] (or NaN) from a command would make the float-to-unsigned
  // conversion below undefined.
  p = clampUnit(p);
  q = clampUnit(q);
  if (p > q) {
    std::swap(p, q);
  }
  const size_t B = bins.size();
  // Zero-based rank: 1000 samples and p = 0.5 give 500, and the search below stops at the bin
  // holding the 501st sample.
  const uint64_t a = static_cast<uint64_t>(static_cast<float>(pixelCount) * p);
  const uint64_t b = static_cast<uint64_t>(static_cast<float>(pixelCount) * q);
  // B means "not found". With 1000 samples and q = 1 no sum exceeds the rank, so j stays one past
  // the last bin.
  size_t i = B;
  size_t j = B;
  uint64_t sum = 0;
  for (size_t k = 0; k < B; ++k) {
    sum += bins[k];
    if (i == B && sum > a) {
      i = k;
    }
    if (sum > b) {
      j = k;
      break;
    }
  }
  // Bin indices are scaled by the table length, which matches the bin scale when length equals the
  // bin count, as both defaults do.
  const float denom = length > 1 ? static_cast<float>(length - 1) : 1.0f;
  window = (static_cast<float>(j) - static_cast<float>(i)) / denom;
  level = static_cast<float>(i + j) * 0.5f / denom;
  return generateWindowLevel(window, level, length);
}

bool
Histogram::background(size_t& bottom, size_t& top) const
{
  const size_t B = bins.size();
  if (B == 0 || bins[maxBin] == 0) {
    return false;
  }
  // A peak of 20500 puts the floor near 20.5, so a neighbour needs 21 samples. Each walk stops at
  // the first bin that fails, which keeps the band contiguous around maxBin.
  const double floor = double(bins[maxBin]) * double(kBackgroundTail);
  auto inBand = [&](size_t k) { return bins[k] > 0 && double(bins[k]) >= floor; };
  top = maxBin;
  while (top + 1 < B && inBand(top + 1)) {
    ++top;
  }
  bottom = maxBin;
  while (bottom > 0 && inBand(bottom - 1)) {
    --bottom;
  }
  // A band over much of the range is the data itself (dense or flat histograms), not a
  // background level.
  return top - bottom < B / 4;
}

std::vector<float>
Histogram::generateDefault(float& window, float& level, size_t length) const
{
  std::vector<float> lut = generatePercentiles(kPercentileLow, kPercentileHigh, window, level, length);
  const size_t B = bins.size();
  if (B < 2 || pixelCount == 0) {
    return lut;
  }
  // The low percentile's bin, as generatePercentiles finds it.
  const uint64_t lowRank = static_cast<uint64_t>(static_cast<float>(pixelCount) * kPercentileLow);
  size_t low = B - 1;
  uint64_t sum = 0;
  for (size_t k = 0; k < B; ++k) {
    sum += bins[k];
    if (sum > lowRank) {
      low = k;
      break;
    }
  }
  size_t bottom = 0, top = 0;
  // The percentile table stands unless a narrow background exists and either the low bin lies
  // inside it or the window came out zero.
  if (!background(bottom, top) || (window > 0.0f && (low > top || low < bottom))) {
    return lut; // the percentiles lie in the data, not in a background
  }
  uint64_t above = 0;
  for (size_t k = top + 1; k < B; ++k) {
    above += bins[k];
  }
  // Nothing lies above the band, as in a constant channel, so there is no high point to find.
  if (above == 0) {
    window = 1.0f;
    level = 0.5f;
    return generateWindowLevel(window, level, length);
  }
  // Ranks only the samples above the band: 200 of them give rank 196, the bin of the 197th.
  const uint64_t highRank = static_cast<uint64_t>(static_cast<double>(above) * double(kPercentileHigh));
  size_t high = B - 1;
  sum = 0;
  for (size_t k = top + 1; k < B; ++k) {
    sum += bins[k];
    if (sum > highRank) {
      high = k;
      break;
    }
  }
  // The window runs from the background's top bin (table 0 there) to the high point, at
  // least one bin wide.
  const size_t lo = std::min(top, B - 2);
  // With 256 bins and entries, top = 12 and high = 63 give window 51 / 255 = 0.2 and level 37.5 /
  // 255, about 0.147.
  const size_t hi = std::max(high, lo + 1);
  const float denom = length > 1 ? static_cast<float>(length - 1) : 1.0f;
  window = static_cast<float>(hi - lo) / denom;
  level = static_cast<float>(lo + hi) * 0.5f / denom;
  return generateWindowLevel(window, level, length);
}

float
Histogram::rankValue(float f) const
{
  const size_t B = bins.size();
  // Uses the last cumulative count rather than pixelCount, so the threshold shares any saturation
  // of the counts it is compared with.
  const float t = static_cast<float>(cumulativeCounts[B - 1]) * f;
  // If no count exceeds t, as for f = 1, k stays B and the result is the upper end of the range.
  size_t k = B;
  for (size_t i = 0; i < B; ++i) {
    if (static_cast<float>(cumulativeCounts[i]) > t) {
      k = i;
      break;
    }
  }
  float lo;
  float hi;
  if (B > 1) {
    lo = dataMin;
    hi = dataMax;
    // A constant channel is widened by one on each side, so a value of 7 gives results from 6 to
    // 8.
    if (dataMax <= dataMin) {
      lo = static_cast<float>(dataMin) - 1.0f;
      hi = static_cast<float>(dataMax) + 1.0f;
    }
  } else {
    lo = hi = (static_cast<float>(dataMin) + static_cast<float>(dataMax)) * 0.5f;
  }
  // Interpolates by k / B: bin 128 of 256 over 0 to 1000 gives 500.
  return lo + (hi - lo) * static_cast<float>(k) / static_cast<float>(B);
}

std::vector<float>
Histogram::generateControlPoints(const std::vector<std::pair<float, float>>& points, size_t length) const
{
  std::vector<float> lut(length, 0.0f);
  if (points.empty()) {
    return lut;
  }
  for (size_t i = 0; i < length; ++i) {
    const float c = tablePosition(i, length);
    // Positions outside the points (callers normally cover [0, 1]) take the nearest end.
    float entry = c < points.front().first ? points.front().second : points.back().second;
    for (size_t p = 0; p + 1 < points.size(); ++p) {
      const float x0 = points[p].first;
      const float y0 = points[p].second;
      const float x1 = points[p + 1].first;
      const float y1 = points[p + 1].second;
      if (x0 <= c && c <= x1) {
        // Between (0, 0) and (0.5, 0.8), position 0.25 gets 0.4. Two points with the same x form a
        // step and take the later y, avoiding a zero divisor.
        entry = x1 > x0 ? y0 + (y1 - y0) * (c - x0) / (x1 - x0) : y1;
        break;
      }
    }
    lut[i] = entry;
  }
  return lut;
}

// Builds a table that is 0 up to the 1 - b rank point, rises to 0.8 at the 1 - a point and to 1 at
// the end. The defaults used by ImageChannel place these at the 10% and 99% ranks.
std::vector<float>
Histogram::generateChimX(float a, float b) const
{
  float range = static_cast<float>(dataMax - dataMin);
  if (range <= 0.0f) {
    // A constant channel: both rank points sit at its only value.
    range = 1.0f;
  }
  const float lo = dataMin;
  // Within [0, 1] whenever the channel is not constant; the clamp keeps a constant channel's
  // points at 0 instead of below it.
  const float e = std::clamp((rankValue(1.0f - b) - lo) / range, 0.0f, 1.0f);
  const float f = std::clamp((rankValue(1.0f - a) - lo) / range, 0.0f, 1.0f);
  // When f does not lie strictly between e and 1, the knee moves a tenth of the way from e to 1: e
  // = 0.5 gives 0.55.
  const float knee = (f > e && f < 1.0f) ? f : 0.9f * e + 0.1f;
  std::vector<std::pair<float, float>> points;
  points.emplace_back(0.0f, 0.0f);
  // With e at 0 the origin already covers this point.
  if (e != 0.0f) {
    points.emplace_back(e, 0.0f);
  }
  points.emplace_back(knee, 0.8f);
  points.emplace_back(1.0f, 1.0f);
  return generateControlPoints(points, kLutLength);
}

std::vector<float>
Histogram::generateEqualized(size_t length) const
{
  const size_t B = bins.size();
  size_t i0 = 0;
  while (i0 < B && bins[i0] == 0) {
    ++i0;
  }
  // Also catches an empty histogram; past this test the divisor below is at least 1.
  if (i0 == B || bins[i0] >= pixelCount) {
    // Every sample in one bin (a constant channel): nothing to equalize, so the full-range
    // ramp.
    return generateWindowLevel(1.0f, 0.5f, length);
  }
  const float s = 1.0f / static_cast<float>(pixelCount - bins[i0]);
  std::vector<float> lut(length, 0.0f);
  for (size_t i = 0; i < length; ++i) {
    size_t k = static_cast<size_t>(static_cast<float>(B - 1) * tablePosition(i, length));
    k = std::min(k, B - 1);
    // The cumulative count includes the first filled bin but the divisor does not, hence the
    // clamp: with 1000 samples, 200 of them in that bin, a count of 900 gives 1.125 and becomes 1.
    float v = static_cast<float>(cumulativeCounts[k]) * s;
    if (v > 1.0f) {
      v = 1.0f;
    } else if (!(v > 0.0f)) {
      v = 0.0f;
    }
    lut[i] = v;
  }
  return lut;
}
