#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/Framebuffer.h"
#include "renderlib/render/raymarch/RenderGL.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QImage>

#include <memory>

// A scene, settings, framed camera and initialised single-pass renderer drawing into an
// RGBA8 target of its own. Requires a current GL context for its whole life.
struct RayMarchRig
{
  Scene scene;
  RenderSettings settings;
  Camera camera;
  std::unique_ptr<RenderGL> renderer;
  std::unique_ptr<Framebuffer> target;

  // Channel colours are the scene's defaults; with identityLuts every channel's lookup
  // table becomes the ramp i / 255, so a normalised sample v reads back as v.
  RayMarchRig(std::shared_ptr<ImageXYZC> volume, int width, int height, bool identityLuts = true);
  ~RayMarchRig();

  // Shows only channel c with the given colour (opacity 1) and raises ChannelsDirty.
  void showOnly(int c, const glm::vec3& colour);

  // One render() into the target, read back top row first.
  QImage frame();
};

// The pixel at (x, y) of a frame, y counted from the top.
glm::ivec3 pixelAt(const QImage& frame, int x, int y);
// Number of pixels brighter than `threshold` in any component.
int litPixels(const QImage& frame, int threshold = 8);
