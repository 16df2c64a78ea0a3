#pragma once

// Set-up and measuring pieces shared by the bench programs.

#include <functional>

class QOpenGLContext;
class QOffscreenSurface;

namespace bench {

// Makes `context` a 3.3 core context current on `surface` (both owned by the caller and
// kept alive for as long as GL is used) and turns the labelled GL checks off: they
// synchronise with the driver between steps and are diagnostics, not part of the cost
// being measured. Prints the reason on standard error and returns false when no such
// context can be had.
bool makeCurrentGL33(QOpenGLContext& context, QOffscreenSurface& surface);

// CPU time of the whole process (llvmpipe's raster threads included): the work a pass
// costs, less sensitive than wall time to other load on the machine.
double processCpuMs();

// Runs the calling thread's event loop until `done` returns true (true) or `timeoutMs`
// has passed (false). For the main thread of a program that talks to a server.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

} // namespace bench
