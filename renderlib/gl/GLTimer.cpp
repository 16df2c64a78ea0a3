#include "renderlib/gl/GLTimer.h"

#include "renderlib/gl/SceneFence.h"

GLTimer::GLTimer()
  : m_startQuery(GLQuery::create())
  , m_stopQuery(GLQuery::create())
{
  glQueryCounter(m_startQuery, GL_TIMESTAMP);
  m_running = true;
}

GLTimer::~GLTimer() = default;

float
GLTimer::ElapsedMs()
{
  if (!m_running) {
    return 0.0f;
  }
  m_running = false;
  if (m_startQuery == 0 || m_stopQuery == 0) {
    // No query objects (no usable context at construction): waiting would never end.
    return 0.0f;
  }
  glQueryCounter(m_stopQuery, GL_TIMESTAMP);
  // A blocking wait for all queued work, then the results: polling a query's
  // availability reads the driver's fence without its lock, which on llvmpipe can see a
  // fence freed under it (see waitForQueuedScenes) and then spins for ever.
  waitForQueuedScenes();
  GLuint64 start = 0;
  GLuint64 stop = 0;
  glGetQueryObjectui64v(m_startQuery, GL_QUERY_RESULT, &start);
  glGetQueryObjectui64v(m_stopQuery, GL_QUERY_RESULT, &stop);
  return static_cast<float>(static_cast<double>(stop - start) / 1000000.0);
}
