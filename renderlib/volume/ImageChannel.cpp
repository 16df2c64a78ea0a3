/*
 * Replaces a channel's lookup table with one built by its histogram, either by a named method or
 * by number through applyAutoThreshold. The histogram pointer is dereferenced unchecked, so it
 * must be set before any of these calls.
 */
#include "renderlib/volume/ImageChannel.h"

#include "renderlib/core/Logging.h"

void
ImageChannel::applyWindowLevel(float w, float l)
{
  lut = histogram->generateWindowLevel(w, l, kLutLength);
  window = w;
  level = l;
}

void
ImageChannel::applyAuto()
{
  // window and level go in by reference and are overwritten together with the table.
  lut = histogram->generateAuto(window, level, kLutLength);
}

void
ImageChannel::applyPeakFraction()
{
  lut = histogram->generatePeakFraction(window, level, kLutLength);
}

void
ImageChannel::applyBestFit()
{
  lut = histogram->generateBestFit(window, level, kLutLength);
}

void
ImageChannel::applyPercentiles(float low, float high)
{
  lut = histogram->generatePercentiles(low, high, window, level, kLutLength);
}

void
ImageChannel::applyDefault()
{
  lut = histogram->generateDefault(window, level, kLutLength);
}

void
ImageChannel::applyChimX()
{
  // This generator reports no window, so window and level keep describing an earlier setting.
  lut = histogram->generateChimX(0.01f, 0.9f);
}

void
ImageChannel::applyEqualized()
{
  lut = histogram->generateEqualized(kLutLength);
}

// Takes a plain int so that a number outside the enum reaches the default branch, which still
// installs a table.
void
ImageChannel::applyAutoThreshold(int method)
{
  switch (method) {
    case static_cast<int>(AutoThresholdMethod::Auto):
      applyAuto();
      break;
    case static_cast<int>(AutoThresholdMethod::PeakFraction):
      applyPeakFraction();
      break;
    case static_cast<int>(AutoThresholdMethod::BestFit):
      applyBestFit();
      break;
    case static_cast<int>(AutoThresholdMethod::ChimX):
      applyChimX();
      break;
    case static_cast<int>(AutoThresholdMethod::Pct98):
      applyPercentiles(kPercentileLow, kPercentileHigh);
      break;
    default:
      LOG_WARNING << "AutoThreshold got unexpected method parameter " << method;
      applyPercentiles(kPercentileLow, kPercentileHigh);
      break;
  }
}
