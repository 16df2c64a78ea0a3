#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ImageXYZC;

// Called on the loading thread with the fraction of directories read so far, in [0, 1],
// non-decreasing, ending with 1 on a successful load.
using LoadProgress = std::function<void(float fraction)>;

// Reads a multi-page TIFF (OME-XML, ImageJ hyperstack, JSON "shape" description, or plain
// pages as Z planes) into an ImageXYZC of 16-bit unsigned samples; other sample depths are
// converted on load. Runs on the caller's thread (decoding uses helper threads internally).
class TiffVolumeReader
{
public:
  // Returns the image, or null when the file cannot be read (the reason is logged as an
  // error naming the file, and a short form of it, such as "unsupported samples", is
  // stored in *failure when failure is given). With addToCache the image is stored in the VolumeCache; a path
  // found there is answered from it at once without opening the file.
  static std::shared_ptr<ImageXYZC> loadVolume(const std::string& path,
                                               bool addToCache = false,
                                               const LoadProgress& progress = LoadProgress(),
                                               std::string* failure = nullptr);

  // The most sample memory one load may allocate; a volume needing more is refused with an
  // error. 0 (the default) means the machine's physical memory. Harnesses that run the reader
  // under a memory ceiling (fuzzing) set a smaller one.
  static void setMemoryLimit(uint64_t bytes);

  // Largest side (in voxels) a volume may have, the GL 3-D texture limit; a larger volume is
  // refused from its header. 0 (the default) means no limit. Set by whoever knows the GL.
  static void setMaxVolumeExtent(uint32_t voxels);
  static uint32_t maxVolumeExtent();
};
