#include "renderlib/render/common/SceneVolumeTextures.h"

#include "renderlib/render/common/FrameUpdates.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <algorithm>
#include <array>

void
SceneVolumeTextures::upload(const Scene& scene)
{
  m_gpu.deallocGpu();
  if (scene.volume) {
    const std::array<int, 4> ch = scene.selectChannels();
    m_gpu.allocGPUinterleaved(scene.volume.get(), ch[0], ch[1], ch[2], ch[3]);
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
    const std::array<int, 4> ch = scene.selectChannels();
    m_gpu.uploadVolumeChannels(scene.volume.get(), ch[0], ch[1], ch[2], ch[3]);
  }
  return false;
}

void
SceneVolumeTextures::release()
{
  m_gpu.deallocGpu();
}
