/*
 * Gives bench programs a current GL context, a CPU clock and a wait that keeps events flowing.
 */
#include "bench/support/BenchSupport.h"

#include "renderlib/gl/GLError.h"
#include "renderlib/gl/Gl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <ctime>

namespace bench {

bool
makeCurrentGL33(QOpenGLContext& context, QOffscreenSurface& surface)
{
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  context.setFormat(format);
  if (!context.create()) {
    std::fprintf(stderr, "no OpenGL context\n");
    return false;
  }
  surface.setFormat(context.format());
  surface.create();
  // The version can only be queried once a context is current, hence the order; a 3.2 context
  // reads as 32 and is refused.
  if (!context.makeCurrent(&surface) || epoxy_gl_version() < 33) {
    std::fprintf(stderr, "no OpenGL 3.3 context\n");
    return false;
  }
  setGLChecksEnabled(false);
  return true;
}

double
processCpuMs()
{
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // For example, 2 s and 500000000 ns give 2000 + 500 = 2500 ms.
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool
waitFor(const std::function<bool()>& done, int timeoutMs)
{
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one already met returns true even with a zero
  // timeout.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

} // namespace bench
