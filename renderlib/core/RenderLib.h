#pragma once

#include "renderlib/gl/GLContext.h"

#include <array>
#include <cstddef>
#include <memory>

class ImageXYZC;
struct ImageGpu;

// Process-wide start-up and shutdown of the render library: the default surface
// format, the start-up GL context (on the platform the caller chose) current on the
// main thread, the GL function check, and the cache of GPU copies of preloaded
// volumes. initialize, cleanup and imageAllocGPU run on the main thread.
class RenderLib
{
public:
  // Returns true when GL functions are usable. A second call returns true at once.
  static bool initialize(GLPlatform platform = GLPlatform::Qt);
  // Releases cached GPU images (with the start-up context current), then the
  // context and debug logger. Does nothing unless initialize() ran.
  static void cleanup();

  // The platform given to initialize(), and the context it made (null before
  // initialize or when creation failed). Render contexts that want the cached
  // volume textures are created sharing with this context.
  static GLPlatform platform();
  static GLContext* startupContext();

  // GPU copy of channels 0-3 of the image, uploaded with whatever context is
  // current. The cache is keyed by the image's samples, so an image cloned from a
  // cached one (sharing its samples) finds the same copy. With cache true the copy is
  // kept (and finished: readable from sharing contexts at once) and returned again.
  static std::shared_ptr<ImageGpu> imageAllocGPU(std::shared_ptr<ImageXYZC> image, bool cache);
  // Number of images with a cached GPU copy.
  static size_t gpuImageCacheSize();

  // The cached copy over the same samples as image whose volume texture can stand
  // in for one with the given channels: slots 0 .. usedSlots-1 hold the same
  // channels (slots beyond are never read). Null unless the context current on the
  // calling thread shares objects with the start-up context. Any thread; the
  // texture is then read by that thread under the caller's GL lock (only one
  // thread does GL at a time), and the copy stays alive while the pointer is held.
  static std::shared_ptr<const ImageGpu> sharedVolumeCopy(const ImageXYZC* image,
                                                          const std::array<int, 4>& channels,
                                                          int usedSlots);

  static bool isStarted();
  static bool hasDebugLogger();
};
