#pragma once

// Moving average over the last 30 durations (milliseconds). The window always holds
// 30 values and starts zero-filled, so the average ramps up from d / 30 over the
// first 30 additions.
class Timing
{
public:
  static constexpr int WINDOW = 30;

  Timing() = default;
  virtual ~Timing() = default;

  void AddDuration(float duration);

  float m_samples[WINDOW] = {}; // newest first
  int m_count = WINDOW;
  float m_average = 0.0f;
};
