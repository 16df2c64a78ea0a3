#pragma once

#include "renderlib/gl/GLObject.h"
#include "renderlib/render/common/BrickRanges.h"
#include "renderlib/render/common/SceneUniforms.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class ImageXYZC;
class Scene;
struct ImageGpu;

// Per-brick bounds of what the path tracer's march reads (the strongest slot's table
// value x that slot's opacity), so that its free-path sampling takes long steps
// through dim bricks instead of testing candidates against the volume's largest
// value everywhere. A brick's bound holds for every point whose texture coordinate
// lies in the brick: the volume is filtered from the neighbouring voxels and the
// tables from neighbouring entries, so the sample ranges reach past the brick by
// kApronVoxels voxels and the table range by one entry each way. A bound that is too
// large only costs reads; one that is too small would bias the image.
//
// Contract: update(), release() and the destructor (while a texture is held) run on
// the thread whose GL context created the texture, with that context current.
class MajorantGrid
{
public:
  static constexpr uint32_t kBrickVoxels = BrickRanges::kBrickVoxels;
  static constexpr uint32_t kApronVoxels = BrickRanges::kApronVoxels;

  // Ranges of channel `channel` of a 16-bit image (empty for any other image or an
  // out-of-range channel). Runs on the worker threads (parallelTasks).
  static BrickRanges channelRanges(const ImageXYZC& image, uint32_t channel);

  // The largest value x opacity a slot reads where its samples lie in [lo, hi].
  static float slotBound(uint16_t lo,
                         uint16_t hi,
                         const ChannelSlot& slot,
                         const std::array<float, 256>& lut);

  // Brings the grid in line with the scene's volume, shown channels, tables and
  // opacities; recomputes only what changed. volumeChanged: the samples may have
  // changed (the volume was uploaded again). A channel's ranges come from the upload
  // (ImageGpu::brickRanges) where it made them while interleaving the volume, and
  // are computed here otherwise.
  void update(const Scene& scene, const ImageGpu& gpu, bool volumeChanged);

  // The R32F 3-D texture of bounds (0 before the first update with a volume).
  GLuint texture() const { return m_texture.id(); }
  // Bricks per unit of texture coordinate, per axis, and the texture's size.
  glm::vec3 brickScale() const { return m_brickScale; }
  glm::vec3 brickCount() const { return glm::vec3(m_bricks); }
  // The bounds as uploaded (x fastest), for tests.
  const std::vector<float>& bounds() const { return m_bounds; }

  // Deletes the texture (context current) / forgets it (context gone).
  void release();
  void abandon();

private:
  struct SlotKey
  {
    int channel = -1;
    float intensityMin = 0.0f;
    float intensityMax = 0.0f;
    float opacity = 0.0f;
    std::array<float, 256> lut{};
    bool operator==(const SlotKey& o) const;
  };

  const ImageXYZC* m_image = nullptr;
  const uint8_t* m_samples = nullptr;
  std::vector<std::shared_ptr<const BrickRanges>> m_ranges; // per channel, when first shown
  std::array<SlotKey, 4> m_keys{};
  bool m_valid = false;

  glm::uvec3 m_bricks{ 0u };
  glm::vec3 m_brickScale{ 0.0f };
  std::vector<float> m_bounds;
  GLObject<glkind::Texture> m_texture;
  glm::uvec3 m_textureSize{ 0u };
};
