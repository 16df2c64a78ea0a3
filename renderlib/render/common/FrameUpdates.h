#pragma once

#include "renderlib/scene/RenderSettings.h"

#include <cstdint>

class Scene;

// What a renderer must redo before it draws a frame, read from the dirty bits that
// writers raised since its previous frame. Every renderer takes them the same way, once
// at the start of each frame (takeFrameUpdates), and acts on the members it needs:
// the GPU volume (SceneVolumeTextures::update), the lights (applySceneUpdates), its own
// caches (raw bits through has()), and the accumulation (restartsAccumulation).
struct FrameUpdates
{
  uint32_t bits = 0;

  // True when any of the given bits was raised.
  bool has(uint32_t mask) const { return (bits & mask) != 0; }

  // The volume's samples changed: every GPU copy of it is rebuilt.
  bool volumeData() const { return has(VolumeDataDirty); }
  // Other channels are shown: the shown channels are uploaded again.
  bool channels() const { return has(ChannelsDirty); }
  // A channel's lookup table (or what the tables feed) changed.
  bool lookupTables() const { return has(TransferFunctionDirty); }
  // A light changed: the derived light fields are recomputed.
  bool lights() const { return has(LightsDirty); }
  // A progressive image made before these changes no longer shows the scene and starts
  // again. New volume data alone does not restart: the samples it replaces are the
  // same volume's (a reload or a GPU rebuild).
  bool restartsAccumulation() const { return has(kRestartBits); }

  static constexpr uint32_t kRestartBits = CameraDirty | RenderParamsDirty | ChannelsDirty |
                                           FilmResolutionDirty | LightsDirty | TransferFunctionDirty |
                                           RoiDirty;
};

// Reads and clears every raised dirty bit of the settings. Called by the renderer on its
// render thread, with nothing else writing the settings meanwhile (RenderSettings is
// unlocked and belongs to that thread).
FrameUpdates takeFrameUpdates(RenderSettings& settings);

// The scene-side work of the updates that does not touch the GPU: with lights() every
// light in use is updated for the scene's box.
void applySceneUpdates(Scene& scene, const FrameUpdates& updates);
