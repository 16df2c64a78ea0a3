#pragma once

#include "renderlib/gl/GLObject.h"

// GPU time of the work issued between construction and ElapsedMs(), from two
// GL_TIMESTAMP queries. ElapsedMs() waits for all queued GL work, stalling the CPU. Lives
// for one measured pass; construct and destroy with the same context current.
class GLTimer
{
public:
  GLTimer();
  ~GLTimer();

  GLTimer(const GLTimer&) = delete;
  GLTimer& operator=(const GLTimer&) = delete;

  // Milliseconds of GPU time since construction; 0 once already read.
  float ElapsedMs();

private:
  bool m_running = false;
  GLQuery m_startQuery;
  GLQuery m_stopQuery;
};
