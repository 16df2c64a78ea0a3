/*
 * Shares loaded volumes across the process through one mutex-guarded map, which every operation
 * locks for its whole body.
 */
#include "renderlib/io/VolumeCache.h"

#include <map>
#include <mutex>

namespace {

struct Cache
{
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ImageXYZC>> entries;
};

Cache&
cache()
{
  static Cache c;
  return c;
}

} // namespace

std::shared_ptr<ImageXYZC>
VolumeCache::find(const std::string& path)
{
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.entries.find(path);
  // The returned pointer is copied while the lock is held, so a concurrent store() cannot free the
  // image under the caller.
  return it == c.entries.end() ? nullptr : it->second;
}

void
VolumeCache::store(const std::string& path, std::shared_ptr<ImageXYZC> image)
{
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.entries[path] = std::move(image);
}

size_t
VolumeCache::size()
{
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.entries.size();
}
