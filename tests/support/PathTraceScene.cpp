/*
 * Builds synthetic 16-bit volumes, renders them with the path tracer and reads the float
 * accumulation back for checks. The rig's constructor prepares lookup tables, scene and camera
 * before it creates the renderer, since the renderer takes the finished scene. After that frame()
 * renders, and accumulation() returns the values that allFinite() and meanAlpha() examine.
 */
#include "renderlib/gl/Gl.h"

#include "PathTraceScene.h"

#include <cmath>

std::shared_ptr<ImageXYZC>
makeTestVolume(uint32_t sx,
               uint32_t sy,
               uint32_t sz,
               uint32_t sc,
               const std::function<uint16_t(uint32_t c, uint32_t x, uint32_t y, uint32_t z)>& f)
{
  const size_t voxels = size_t(sx) * sy * sz;
  // Two bytes per sample. The array deleter is needed because the buffer comes from new[].
  std::shared_ptr<uint8_t> data(new uint8_t[voxels * sc * 2], std::default_delete<uint8_t[]>());
  auto* samples = reinterpret_cast<uint16_t*>(data.get());
  for (uint32_t c = 0; c < sc; ++c) {
    for (uint32_t z = 0; z < sz; ++z) {
      for (uint32_t y = 0; y < sy; ++y) {
        for (uint32_t x = 0; x < sx; ++x) {
          // Channels follow one another, each in z, y, x order: in a 4 x 3 x 2 volume, channel 1
          // at (1, 2, 1) lands at 24 + (1 * 3 + 2) * 4 + 1 = 45.
          samples[c * voxels + (size_t(z) * sy + y) * sx + x] = f(c, x, y, z);
        }
      }
    }
  }
  return std::make_shared<ImageXYZC>(sx, sy, sz, sc, 16, data, 1.0f, 1.0f, 1.0f);
}

std::shared_ptr<ImageXYZC>
makeSphereVolume(uint32_t size, uint32_t channels)
{
  return makeTestVolume(size, size, size, channels, [size](uint32_t c, uint32_t x, uint32_t y, uint32_t z) {
    const float h = (size - 1) * 0.5f;
    const float d = std::sqrt((x - h) * (x - h) + (y - h) * (y - h) + (z - h) * (z - h));
    const float edge = 0.35f * size;
    // For size 16 the edge is 5.6, so t is 1 up to distance 5.1, 0.5 at 5.6 and 0 from 6.1 on.
    const float t = std::min(1.0f, std::max(0.0f, edge - d + 0.5f));
    return static_cast<uint16_t>(50000.0f * t / (c + 1));
  });
}

PathTraceRig::PathTraceRig(std::shared_ptr<ImageXYZC> volume,
                           int width,
                           int height,
                           bool identityLuts,
                           const PathTraceOptions& options)
{
  if (identityLuts) {
    for (uint32_t c = 0; c < volume->sizeC(); ++c) {
      std::vector<float> ramp(256);
      for (int i = 0; i < 256; ++i) {
        ramp[i] = i / 255.0f;
      }
      // The ramp is written into the caller's volume, which keeps it after the rig is gone.
      volume->channel(c)->lut = ramp;
    }
  }
  scene.initLights();
  scene.volume = volume;
  scene.initSceneFromImage(volume);
  camera.m_film.SetSize(width, height);
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();
  camera.Update();
  renderer = std::make_unique<RenderGLPT>(&settings, options);
  renderer->setScene(&scene);
  renderer->initialize(width, height);
}

PathTraceRig::~PathTraceRig()
{
  if (renderer) {
    renderer->cleanUpResources();
  }
}

void
PathTraceRig::frame(int iterations)
{
  camera.m_exposureIterations = iterations;
  renderer->doRender(camera);
}

std::vector<float>
PathTraceRig::accumulation() const
{
  // Preset to -1, so values that a failed read-back leaves unwritten stand out.
  std::vector<float> out(size_t(renderer->width()) * renderer->height() * 4, -1.0f);
  glBindTexture(GL_TEXTURE_2D, renderer->accumulationTexture());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

bool
allFinite(const std::vector<float>& v)
{
  for (float f : v) {
    if (!std::isfinite(f)) {
      return false;
    }
  }
  return true;
}

float
meanAlpha(const std::vector<float>& rgba)
{
  double s = 0.0;
  for (size_t i = 3; i < rgba.size(); i += 4) {
    s += rgba[i];
  }
  return rgba.size() < 4 ? 0.0f : static_cast<float>(s / (rgba.size() / 4));
}
