#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"

#include <functional>
#include <memory>
#include <vector>

// A volume built from a function of (channel, x, y, z), 16-bit samples.
std::shared_ptr<ImageXYZC> makeTestVolume(
  uint32_t sx,
  uint32_t sy,
  uint32_t sz,
  uint32_t sc,
  const std::function<uint16_t(uint32_t c, uint32_t x, uint32_t y, uint32_t z)>& f);

// A sphere of radius 0.35 (fraction of the box) holding 50000 in channel 0, smooth
// over about one voxel, and channel c > 0 holding the same sphere scaled by 1/(c+1).
std::shared_ptr<ImageXYZC> makeSphereVolume(uint32_t size, uint32_t channels);

// A scene, settings, framed camera and initialised renderer for a small target.
// Requires a current GL context.
struct PathTraceRig
{
  Scene scene;
  RenderSettings settings;
  Camera camera;
  std::unique_ptr<RenderGLPT> renderer;

  // Lookup tables of every channel become the identity ramp before upload, so a
  // normalised sample v reads back as v. The renderer is built with the options.
  PathTraceRig(std::shared_ptr<ImageXYZC> volume,
               int width,
               int height,
               bool identityLuts = true,
               const PathTraceOptions& options = {});
  ~PathTraceRig();

  // One doRender of the given exposure iterations.
  void frame(int iterations = 1);
  // The float running mean, width * height * 4 values, row 0 = top of the view.
  std::vector<float> accumulation() const;
};

// Whether every value is finite.
bool allFinite(const std::vector<float>& v);

// Mean of the alpha components of RGBA values (0 for none).
float meanAlpha(const std::vector<float>& rgba);
