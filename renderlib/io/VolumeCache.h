#pragma once

#include <memory>
#include <string>

class ImageXYZC;

// Process-wide map from a file path, exactly as given to the reader (byte-wise, no
// normalisation), to the volume loaded from it with the add-to-cache flag. Entries are
// replaced by a later cached load of the same path and never removed. Safe to use from any
// thread.
class VolumeCache
{
public:
  // The cached image for the path, or null.
  static std::shared_ptr<ImageXYZC> find(const std::string& path);
  static void store(const std::string& path, std::shared_ptr<ImageXYZC> image);
  static size_t size();
};
