/*
 * Shifts the window by one sample and sums it afresh on each addition, so rounding errors do not
 * pile up.
 */
#include "renderlib/core/Timing.h"

#include <algorithm>
#include <iterator>

void
Timing::AddDuration(float duration)
{
  float old[WINDOW];
  std::copy(std::begin(m_samples), std::end(m_samples), std::begin(old));
  // m_count is public; the clamp keeps the divisor nonzero and the indexes inside both arrays.
  const int count = std::clamp(m_count, 1, WINDOW);

  m_samples[0] = duration;
  float sum = duration;
  for (int i = 0; i < count - 1; ++i) {
    m_samples[i + 1] = old[i];
    sum += old[i];
  }
  m_average = sum / static_cast<float>(count);
  m_count = std::min(count + 1, WINDOW);
}
