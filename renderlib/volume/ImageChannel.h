#pragma once

#include "renderlib/volume/Histogram.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One channel of an ImageXYZC. The samples and the histogram are shared with every image
// that shares the samples (ImageXYZC::cloneSharingSamples); the lookup table, window, level
// and name belong to this channel alone. Mutated only on the thread that owns the scene
// holding the image.
class ImageChannel
{
public:
  // Copies of the image's sizes.
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
  // First of the x * y * z samples of this channel inside the image's buffer (not owned).
  const uint16_t* data = nullptr;
  // Smallest and largest sample (copied from the histogram).
  uint16_t min = 0;
  uint16_t max = 0;
  std::shared_ptr<const Histogram> histogram;
  // Current lookup table: 256 entries, normally in [0, 1].
  std::vector<float> lut;
  QString name;
  // Window and level of the current table as fractions of [min, max]; kept as they were by
  // the tables that do not come from a window (control points, equalization).
  float window = 1.0f;
  float level = 0.5f;

  // Installers: each builds a table from the histogram and makes it current, storing the
  // window and level where the generator reports them.
  void applyWindowLevel(float window, float level);
  void applyAuto();
  void applyPeakFraction();
  void applyBestFit();
  void applyPercentiles(float low, float high);
  // The table a channel starts with (Histogram::generateDefault).
  void applyDefault();
  void applyChimX();
  void applyEqualized();
  // Applies the generator for an automatic-threshold method number (0-4); any other number
  // logs a warning and acts as Pct98.
  void applyAutoThreshold(int method);
};
