#pragma once

#include "renderlib/render/common/ImageGpu.h"

class Scene;
struct FrameUpdates;

// The GPU copy of a scene's volume that a renderer samples: the (up to four) shown
// channels interleaved in one 3-D texture and one lookup-table texture per channel
// (ImageGpu). update() brings it in line with the scene once per frame, with the least
// upload the frame's updates allow.
//
// Contract: owned by one renderer; every call runs on the renderer's thread with the
// context that holds the textures current. The scene is only read during a call and
// not kept.
class SceneVolumeTextures
{
public:
  SceneVolumeTextures() = default;
  SceneVolumeTextures(const SceneVolumeTextures&) = delete;
  SceneVolumeTextures& operator=(const SceneVolumeTextures&) = delete;

  // Full rebuild from the scene's volume and its shown channels (selectChannels): the
  // volume texture's storage is kept when the new volume has the same size, and refilled.
  // Without a volume only the old textures are released.
  void upload(const Scene& scene);

  // For one frame of a scene that has a volume: rebuilds everything when there is no
  // copy yet or the volume data changed, and otherwise refills the lookup tables on
  // lookupTables() and the shown channels on channels(). Returns true when it rebuilt
  // (a renderer then announces that rendering begins).
  bool update(const Scene& scene, const FrameUpdates& updates);

  // Releases every texture (context current).
  void release();

  bool empty() const { return m_gpu.volumeTextureId() == 0; }
  const ImageGpu& gpu() const { return m_gpu; }

private:
  ImageGpu m_gpu;
};
