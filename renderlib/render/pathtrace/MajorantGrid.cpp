/*
 * Keeps a coarse 3-D texture that holds, for each brick of voxels, an upper bound on table value
 * times opacity over the shown channels. The work is split by what changes: the lowest and highest
 * sample per brick depend on the volume alone and are cached per channel, while the bounds are
 * derived from them again whenever a slot's settings or table differ. Keys and the valid flag are
 * stored only after a good upload, so a failed one is tried again at the next update.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/MajorantGrid.h"

#include "renderlib/core/Logging.h"
#include "renderlib/core/Parallel.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Rounds up, so a partly filled brick at the far end counts. With bricks of 8 voxels, 17 voxels
// would give 24 / 8 = 3.
uint32_t
bricksAlong(uint32_t voxels)
{
  return (voxels + MajorantGrid::kBrickVoxels - 1) / MajorantGrid::kBrickVoxels;
}
} // namespace

bool
MajorantGrid::SlotKey::operator==(const SlotKey& o) const
{
  // Bitwise on the floats: a NaN table entry compares equal to itself.
  return channel == o.channel && std::memcmp(&intensityMin, &o.intensityMin, sizeof(float)) == 0 &&
         std::memcmp(&intensityMax, &o.intensityMax, sizeof(float)) == 0 &&
         std::memcmp(&opacity, &o.opacity, sizeof(float)) == 0 &&
         std::memcmp(lut.data(), o.lut.data(), sizeof(float) * lut.size()) == 0;
}

BrickRanges
MajorantGrid::channelRanges(const ImageXYZC& image, uint32_t channel)
{
  const uint32_t nx = image.sizeX(), ny = image.sizeY(), nz = image.sizeZ();
  if (image.bitsPerPixel() != 16 || channel >= image.sizeC() || nx == 0 || ny == 0 || nz == 0 ||
      !image.data()) {
    // The empty result is a signal: its size cannot match a non-zero brick count, so update leaves
    // the whole grid unbounded.
    return BrickRanges();
  }
  // Widening before the multiplication matters: 2048 voxels on each axis make 2^33, which wraps in
  // 32 bits. Channels lie one after another, so channel 2 starts 2 * voxels samples in.
  const size_t voxels = size_t(nx) * ny * nz;
  const uint16_t* samples = reinterpret_cast<const uint16_t*>(image.data()) + size_t(channel) * voxels;
  return BrickRanges::ofChannel(samples, nx, ny, nz);
}

// For samples 100 to 200 in a range of 0 to 1000, the coordinates are 25.1 and 50.7, so entries 24
// to 52 are searched. The whole run is read because a table need not rise steadily: a peak between
// the two ends counts too.
float
MajorantGrid::slotBound(uint16_t lo, uint16_t hi, const ChannelSlot& slot, const std::array<float, 256>& lut)
{
  // The march's table coordinate of a sample s: x = clamp(256 n - 0.5, 0, 255) with
  // n = (s - min) / (max - min) (n = 0 for a constant channel), filtered from
  // entries floor(x) and floor(x) + 1. One entry more on each side absorbs rounding.
  const double range = double(slot.intensityMax) - double(slot.intensityMin);
  auto coordinate = [&](uint16_t s) {
    const double n = (range > 0.0) ? (double(s) - double(slot.intensityMin)) / range : 0.0;
    return std::min(255.0, std::max(0.0, n * 256.0 - 0.5));
  };
  const double x0 = coordinate(std::min(lo, hi));
  const double x1 = coordinate(std::max(lo, hi));
  const int first = std::max(0, static_cast<int>(std::floor(x0)) - 1);
  const int last = std::min(255, static_cast<int>(std::floor(x1)) + 2);
  float value = 0.0f;
  for (int i = first; i <= last; ++i) {
    value = std::max(value, boundedUniform(lut[i]));
  }
  // Remains an upper bound because channelSlots never gives a negative opacity.
  return value * slot.opacity;
}

void
MajorantGrid::update(const Scene& scene, const ImageGpu& gpu, bool volumeChanged)
{
  const ImageXYZC* image = scene.volume.get();
  if (!image) {
    return;
  }
  // The pointers reveal another image or buffer, but samples rewritten in place look the same, so
  // the caller has to report those through volumeChanged.
  if (volumeChanged || image != m_image || image->data() != m_samples) {
    m_image = image;
    m_samples = image->data();
    // Clearing first drops the cached ranges. A resize alone would keep those of the previous
    // volume.
    m_ranges.clear();
    m_ranges.resize(image->sizeC());
    m_valid = false;
  }

  // Only channels and settings are read from these slots, so the texture unit passed is
  // irrelevant.
  const ChannelSlots slots = channelSlots(&scene, gpu, 0);
  std::array<SlotKey, 4> keys{};
  for (int k = 0; k < 4; ++k) {
    const ChannelSlot& s = slots.entries[k];
    if (k >= slots.count || s.channel < 0 || size_t(s.channel) >= m_ranges.size() ||
        size_t(s.channel) >= gpu.channels.size()) {
      continue;
    }
    keys[k].channel = s.channel;
    keys[k].intensityMin = s.intensityMin;
    keys[k].intensityMax = s.intensityMax;
    keys[k].opacity = s.opacity;
    // A copy, so that a later edit of the channel's table shows up as a difference from m_keys.
    keys[k].lut = gpu.channels[s.channel].lut;
  }
  if (m_valid && keys == m_keys) {
    return;
  }

  const glm::uvec3 bricks(
    bricksAlong(image->sizeX()), bricksAlong(image->sizeY()), bricksAlong(image->sizeZ()));
  const size_t cells = size_t(bricks.x) * bricks.y * bricks.z;
  std::vector<float> bounds(cells, 0.0f);
  // The shown slots with their ranges; any slot without ranges of every brick (not a
  // 16-bit image) lets every brick read anything.
  struct Active
  {
    const BrickRanges* ranges;
    ChannelSlot slot;
    const std::array<float, 256>* lut;
  };
  std::vector<Active> active;
  bool unbounded = false;
  for (int k = 0; k < 4 && !unbounded; ++k) {
    const SlotKey& key = keys[k];
    if (key.channel < 0) {
      continue;
    }
    // A reference into the cache, so ranges found below serve later updates. Ranges the GPU copy
    // can supply are taken first, and the samples are scanned only when it has none.
    std::shared_ptr<const BrickRanges>& ranges = m_ranges[key.channel];
    if (!ranges) {
      ranges = gpu.brickRanges(image, static_cast<uint32_t>(key.channel));
    }
    if (!ranges) {
      QElapsedTimer timer;
      timer.start();
      ranges = std::make_shared<const BrickRanges>(channelRanges(*image, static_cast<uint32_t>(key.channel)));
      LOG_DEBUG << "Majorant grid: ranges of channel " << key.channel << " in " << timer.elapsed() << "ms";
    }
    unbounded = ranges->lo.size() != cells;
    // The table pointer refers to the local keys, which must stay unchanged until the tasks below
    // have finished.
    Active a{ ranges.get(), ChannelSlot(), &key.lut };
    a.slot.intensityMin = key.intensityMin;
    a.slot.intensityMax = key.intensityMax;
    a.slot.opacity = key.opacity;
    active.push_back(a);
  }
  if (unbounded) {
    std::fill(bounds.begin(), bounds.end(), HUGE_VALF);
  } else {
    // Every slot's bound of a run of bricks per task.
    constexpr size_t kCellsPerTask = 1024;
    // Rounded up: 2500 bricks make 3 tasks, the last with 452. Each task writes its own run of
    // bounds, so no lock is needed.
    parallelTasks((cells + kCellsPerTask - 1) / kCellsPerTask, [&](size_t task, unsigned) {
      const size_t end = std::min(cells, (task + 1) * kCellsPerTask);
      for (const Active& a : active) {
        for (size_t i = task * kCellsPerTask; i < end; ++i) {
          bounds[i] = std::max(bounds[i], slotBound(a.ranges->lo[i], a.ranges->hi[i], a.slot, *a.lut));
        }
      }
    });
  }
  // Above the largest finite float the march takes the volume's own bound instead.
  for (float& b : bounds) {
    b = std::min(b, 3.0e38f);
  }

  if (!m_texture.id()) {
    m_texture = GLObject<glkind::Texture>::create();
  }
  // Errors of earlier calls are not this upload's.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The caller's 3-D binding on the active unit comes back afterwards.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  glBindTexture(GL_TEXTURE_3D, m_texture);
  // The storage is replaced only when the brick counts change. A new table or opacity just refills
  // it.
  if (m_textureSize != bricks) {
    // Linear filtering would mix neighbours: a brick bounded by 1 beside one of 0 could read as
    // 0.5, below its true bound.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows of floats have no padding at alignment 4. A leftover 8 would misread rows with an odd
    // number of bricks.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D,
                 0,
                 GL_R32F,
                 GLsizei(bricks.x),
                 GLsizei(bricks.y),
                 GLsizei(bricks.z),
                 0,
                 GL_RED,
                 GL_FLOAT,
                 bounds.data());
    m_textureSize = bricks;
  } else {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage3D(GL_TEXTURE_3D,
                    0,
                    0,
                    0,
                    0,
                    GLsizei(bricks.x),
                    GLsizei(bricks.y),
                    GLsizei(bricks.z),
                    GL_RED,
                    GL_FLOAT,
                    bounds.data());
  }
  // A texture that failed to take the bounds would read 0 everywhere and make the
  // march skip the volume: without one, every step takes the volume's bound.
  const GLenum uploadError = glGetError();
  glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(previous));
  CheckGLError("majorant grid upload");
  if (uploadError != GL_NO_ERROR) {
    LOG_WARNING << "Majorant grid of " << bricks.x << " x " << bricks.y << " x " << bricks.z
                << " bricks could not be uploaded (GL error " << uploadError
                << "); the path tracer bounds every step by the whole volume";
    // Without a texture setShadingUniforms sends a brick count of 0. The zeroed size makes the
    // next attempt allocate storage afresh.
    m_texture.reset();
    m_textureSize = glm::uvec3(0u);
    m_valid = false;
    return;
  }

  m_bricks = bricks;
  // Not rounded, unlike the brick count: with bricks of 8, 20 voxels give 2.5 against 3 bricks, so
  // the volume's far edge falls inside the last brick.
  m_brickScale = glm::vec3(image->sizeX(), image->sizeY(), image->sizeZ()) / float(kBrickVoxels);
  m_bounds = std::move(bounds);
  m_keys = keys;
  m_valid = true;
}

void
MajorantGrid::release()
{
  m_texture.reset();
  m_textureSize = glm::uvec3(0u);
  m_valid = false;
  // Forgetting the image makes the next update drop its ranges even if a new volume has the same
  // address.
  m_image = nullptr;
  m_samples = nullptr;
  m_ranges.clear();
}

// Unlike release, this keeps the image pointers and cached ranges, which are host data. The next
// update for the same volume only derives the bounds again and creates a new texture.
void
MajorantGrid::abandon()
{
  m_texture.abandon();
  m_textureSize = glm::uvec3(0u);
  m_valid = false;
}
