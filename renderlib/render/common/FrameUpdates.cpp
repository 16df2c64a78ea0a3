/*
 * Copies the dirty bits before clearing them, so each raised change reaches one frame, whose
 * lights follow that copy.
 */
#include "renderlib/render/common/FrameUpdates.h"

#include "renderlib/scene/Scene.h"

FrameUpdates
takeFrameUpdates(RenderSettings& settings)
{
  FrameUpdates u;
  u.bits = settings.dirtyFlags.GetBits();
  settings.dirtyFlags.ClearAll();
  return u;
}

void
applySceneUpdates(Scene& scene, const FrameUpdates& updates)
{
  if (updates.lights()) {
    scene.updateLights();
  }
}
