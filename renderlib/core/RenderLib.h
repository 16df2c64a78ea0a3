#pragma once

#include <cstddef>
#include <memory>

class ImageXYZC;
struct ImageGpu;

// Process-wide start-up and shutdown of the render library: the default surface
// format, the start-up GL context on an off-screen surface, the GL function check,
// and the cache of GPU copies of preloaded volumes. Main thread only.
class RenderLib
{
public:
  // Returns true when GL functions are usable. A second call returns true at once.
  static bool initialize();
  // Releases cached GPU images (with the start-up context current), then the
  // context, surface and debug logger. Does nothing unless initialize() ran.
  static void cleanup();

  // GPU copy of channels 0-3 of the image, uploaded with whatever context is
  // current; with cache true the copy is kept and returned again for this image.
  static std::shared_ptr<ImageGpu> imageAllocGPU(std::shared_ptr<ImageXYZC> image, bool cache);
  // Number of images with a cached GPU copy.
  static size_t gpuImageCacheSize();

  static bool isStarted();
  static bool hasDebugLogger();
};
