#include "renderlib/render/common/SceneVolumeTextures.h"

#include "renderlib/render/common/FrameUpdates.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <algorithm>
#include <array>

namespace {
// How many slots of the volume texture a renderer reads: one per enabled channel, at
// most four (the programs' channel count).
int
shownSlots(const Scene& scene)
{
  int n = 0;
  for (int c = 0; c < scene.channelCount() && n < 4; ++c) {
    n += scene.enabled[static_cast<size_t>(c)] ? 1 : 0;
  }
  return n;
}
} // namespace

void
SceneVolumeTextures::upload(const Scene& scene)
{
  if (scene.volume) {
    // Borrows the preloaded copy's volume texture where that can show these channels,
    // and keeps the storage of its own texture for a volume of the same size.
    m_gpu.allocForChannels(scene.volume.get(), scene.selectChannels(), shownSlots(scene));
  } else {
    m_gpu.deallocGpu();
  }
}

bool
SceneVolumeTextures::update(const Scene& scene, const FrameUpdates& updates)
{
  if (!scene.volume) {
    return false;
  }
  if (empty() || updates.volumeData()) {
    // A rebuild fills the tables and the shown channels as they are now.
    upload(scene);
    return true;
  }
  if (updates.lookupTables()) {
    const uint32_t n =
      std::min<uint32_t>(scene.volume->sizeC(), static_cast<uint32_t>(m_gpu.channels.size()));
    for (uint32_t i = 0; i < n; ++i) {
      m_gpu.updateLutTexture(i, scene.volume.get());
    }
  }
  if (updates.channels()) {
    m_gpu.useVolumeChannels(scene.volume.get(), scene.selectChannels(), shownSlots(scene));
  }
  return false;
}

void
SceneVolumeTextures::release()
{
  m_gpu.deallocGpu();
}
