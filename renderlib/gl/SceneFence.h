#pragma once

#include "renderlib/gl/Gl.h"

// llvmpipe (Mesa 22.3) takes a finished scene back for reuse after reading its fence's
// count without the fence's lock, and drops the fence at once, while the raster thread
// that completed the count may still be signalling it: with many scenes queued, as a run
// of path-tracing iterations and denoiser passes makes them, this rarely writes into
// freed memory (a corrupted heap, or a hang on a freed lock). Every draw into a new
// target starts a new scene, so the passes that follow one another call this first: no
// fence is then being signalled when a scene is taken back. A pass's binning is one
// quad, so the overlap given up is small.
//
// GL thread, with the context current.
inline void
waitForQueuedScenes()
{
  glFinish();
}
