#pragma once

#include "renderlib/render/IRenderWindow.h"

// What a command may ask of the renderer that executes it. The server's render
// thread implements this; tests pass a recording fake or nothing at all (the
// ExecutionContext's renderer pointer may be null).
//
// Every call is made on the render thread that owns the renderer, while it executes
// a batch.
class RendererControl
{
public:
  virtual ~RendererControl() = default;

  // Stream mode: the thread keeps refining its image and merges queued requests.
  virtual void setStreamMode(bool on) = 0;

  // Resizes the render target to w × h; takes the server-wide GL lock itself.
  // Only called with 0 < w, h <= maxRenderTargetSize().
  virtual void resizeGL(int w, int h) = 0;

  // The GL maximum renderbuffer size; larger resolutions are refused before resizeGL.
  virtual int maxRenderTargetSize() const = 0;

  // The renderer the following frames come from (RAYMARCH_MODE). Takes effect at the
  // next frame; the renderer it replaces is released then.
  virtual void setRendererKind(RendererKind kind) = 0;
};
