#include "renderlib/gl/Gl.h"

#include "renderlib/render/common/ImageGpu.h"

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"
#include "renderlib/core/Parallel.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/GLError.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>

namespace {
constexpr int kLutSize = 256;

// The channel's table as exactly 256 floats, whatever length the vector has.
std::array<float, kLutSize>
lutOf(const ImageXYZC* img, uint32_t channel)
{
  std::array<float, kLutSize> out{};
  const std::vector<float>& lut = img->channel(channel)->lut;
  std::copy_n(lut.begin(), std::min<size_t>(lut.size(), kLutSize), out.begin());
  return out;
}

// The four channels, each clamped to the last channel.
std::array<uint32_t, 4>
clampedChannels(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  const uint32_t last = img->sizeC() - 1;
  return { std::min(c0, last), std::min(c1, last), std::min(c2, last), std::min(c3, last) };
}

std::array<const uint16_t*, 4>
sourceOf(const ImageXYZC* img, const std::array<uint32_t, 4>& ch)
{
  return {
    img->channel(ch[0])->data, img->channel(ch[1])->data, img->channel(ch[2])->data, img->channel(ch[3])->data
  };
}

using ChannelRanges = std::array<std::shared_ptr<const BrickRanges>, 4>;

// Threads that write texels into fresh mapped (shared) memory. Each first write of a page
// is a fault that allocates and clears it, and the kernel serialises much of that for
// shared memory: on a 15-core machine a 256 MiB volume's 65,536 pages took 57 ms with 6
// threads, 75 ms with 4 and 89 ms with all 15. Memory already faulted in, or private
// memory, scales further and keeps every worker.
constexpr unsigned kFreshSharedPageWorkers = 6;

// Writes channels ch[0..3] of every voxel as one RGBA16 texel into `out`, whose rows and
// images of texels lie rowStride and imageStride bytes apart, on the worker threads: each
// task writes its own run of rows. With `ranges`, the brick ranges of each channel are
// made in the same pass from the rows just read (entry k for ch[k]; a channel shown in
// two slots is reduced once), so the path tracer's bounds need no second pass over the
// samples. `workers` caps the threads used (0: all of them).
BRIGHTFOLD_SAMPLE_LOOP void
interleaveInto(const ImageXYZC* img,
               const std::array<uint32_t, 4>& ch,
               uint8_t* out,
               size_t rowStride,
               size_t imageStride,
               ChannelRanges* ranges = nullptr,
               unsigned workers = 0)
{
  workers = workers == 0 ? workerCount() : std::min(workers, workerCount());
  const size_t X = img->sizeX(), Y = img->sizeY();
  const std::array<const uint16_t*, 4> src = {
    img->channel(ch[0])->data, img->channel(ch[1])->data, img->channel(ch[2])->data, img->channel(ch[3])->data
  };
  // builders[k]: for the first slot showing ch[k]; null for the later ones.
  std::array<std::unique_ptr<BrickRangeBuilder>, 4> builders;
  if (ranges && img->bitsPerPixel() == 16) {
    for (size_t k = 0; k < 4; ++k) {
      if (std::find(ch.begin(), ch.begin() + k, ch[k]) == ch.begin() + k) {
        builders[k] = std::make_unique<BrickRangeBuilder>(img->sizeX(), img->sizeY(), img->sizeZ());
        if (!builders[k]->valid()) {
          builders[k].reset();
        }
      }
    }
  }
  // Brick row by brick row (kBrickVoxels rows of a plane): its texels are written, then
  // the brick row's widened span of each channel is reduced, mostly rows just read. A
  // task takes a whole plane when there are enough planes to go round (each thread then
  // writes, and first touches, one run of memory), else one brick row.
  const uint32_t Z = img->sizeZ();
  const uint32_t brickRows = (img->sizeY() + BrickRanges::kBrickVoxels - 1) / BrickRanges::kBrickVoxels;
  auto brickRow = [&](uint32_t z, uint32_t by) {
    const size_t yEnd = std::min<size_t>(Y, size_t(by + 1) * BrickRanges::kBrickVoxels);
    for (size_t y = size_t(by) * BrickRanges::kBrickVoxels; y < yEnd; ++y) {
      const size_t first = (size_t(z) * Y + y) * X; // the row's first voxel in each channel
      auto* dst = reinterpret_cast<uint16_t*>(out + z * imageStride + y * rowStride);
      for (size_t x = 0; x < X; ++x, dst += 4) {
        dst[0] = src[0][first + x];
        dst[1] = src[1][first + x];
        dst[2] = src[2][first + x];
        dst[3] = src[3][first + x];
      }
    }
    for (size_t k = 0; k < 4; ++k) {
      if (builders[k]) {
        builders[k]->addBrickRow(src[k], z, by);
      }
    }
  };
  if (Z >= 2 * workers) {
    parallelTasks(
      Z,
      [&](size_t z, unsigned) {
        for (uint32_t by = 0; by < brickRows; ++by) {
          brickRow(uint32_t(z), by);
        }
      },
      workers);
  } else {
    parallelTasks(
      size_t(Z) * brickRows,
      [&](size_t task, unsigned) { brickRow(uint32_t(task / brickRows), uint32_t(task % brickRows)); },
      workers);
  }
  if (!ranges) {
    return;
  }
  for (size_t k = 0; k < 4; ++k) {
    const size_t owner = size_t(std::find(ch.begin(), ch.begin() + k, ch[k]) - ch.begin());
    if (owner < k) {
      (*ranges)[k] = (*ranges)[owner];
    } else {
      (*ranges)[k] = builders[k] ? std::make_shared<const BrickRanges>(builders[k]->finish()) : nullptr;
    }
  }
}

// The four channels interleaved as tightly packed RGBA16 texels, ready for glTexImage3D;
// null (logged) when the memory cannot be had.
std::unique_ptr<uint16_t[]>
interleaved(const ImageXYZC* img, const std::array<uint32_t, 4>& ch, ChannelRanges* ranges)
{
  QElapsedTimer timer;
  timer.start();
  const size_t X = img->sizeX(), Y = img->sizeY();
  const size_t voxels = X * Y * img->sizeZ();
  // Every element is written below, so the buffer is not zero-filled first (that alone
  // is a pass over hundreds of megabytes for a large volume).
  std::unique_ptr<uint16_t[]> staging(new (std::nothrow) uint16_t[voxels * 4]);
  if (!staging) {
    LOG_ERROR << "uploadVolumeChannels: cannot allocate " << voxels * 8 << " bytes of staging memory";
    return nullptr;
  }
  interleaveInto(img, ch, reinterpret_cast<uint8_t*>(staging.get()), X * 8, X * Y * 8, ranges);
  LOG_DEBUG << "Prepared interleaved hostmem buffer: " << timer.elapsed() << "ms";
  return staging;
}

void
setVolumeSampling(GLuint texture)
{
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, texture);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
}
} // namespace

ImageGpu::~ImageGpu()
{
  deallocGpu();
}

bool
ImageGpu::createVolumeTexture(const ImageXYZC* img, const uint16_t* texels)
{
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  volumeTexture = GLTexture::create();
  setVolumeSampling(volumeTexture);
  while (glGetError() != GL_NO_ERROR) {
  }
  // Storage and texels in one call: allocating first and filling afterwards makes the
  // driver clear a few hundred megabytes that are overwritten at once.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage3D(GL_TEXTURE_3D,
               0,
               GL_RGBA16,
               GLsizei(img->sizeX()),
               GLsizei(img->sizeY()),
               GLsizei(img->sizeZ()),
               0,
               GL_RGBA,
               GL_UNSIGNED_SHORT,
               texels);
  // Only storage that exists is counted (and logged as GPU bytes).
  const bool created = glGetError() == GL_NO_ERROR;
  if (created) {
    gpuBytes += uint64_t(img->sizeX()) * img->sizeY() * img->sizeZ() * 8;
    m_volumeSize = { img->sizeX(), img->sizeY(), img->sizeZ() };
  } else {
    LOG_ERROR << "No storage for a " << img->sizeX() << " x " << img->sizeY() << " x " << img->sizeZ()
              << " volume texture";
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  CheckGLError("volume texture creation");
  return created;
}

std::shared_ptr<PreparedVolumeTexels>
ImageGpu::prepareTexels(const ImageXYZC* img, const std::array<int, 4>& shown)
{
  if (!img || img->sizeC() == 0 || img->sizeX() == 0 || img->sizeY() == 0 || img->sizeZ() == 0) {
    return nullptr;
  }
  QElapsedTimer timer;
  timer.start();
  const auto index = [](int c) { return static_cast<uint32_t>(std::max(c, 0)); };
  auto prepared = std::make_shared<PreparedVolumeTexels>();
  prepared->channels =
    clampedChannels(img, index(shown[0]), index(shown[1]), index(shown[2]), index(shown[3]));
  prepared->memory = MappedTexture3D::allocate(img->sizeX(), img->sizeY(), img->sizeZ());
  if (!prepared->memory.valid()) {
    return nullptr;
  }
  MappedTexture3D& m = prepared->memory;
  interleaveInto(img,
                 prepared->channels,
                 reinterpret_cast<uint8_t*>(m.row(0, 0)),
                 m.rowStride(),
                 m.imageStride(),
                 &prepared->ranges,
                 kFreshSharedPageWorkers);
  LOG_DEBUG << "Prepared interleaved hostmem buffer: " << timer.elapsed() << "ms (ahead of the upload)";
  return prepared;
}

bool
ImageGpu::useTexels(const ImageXYZC* img,
                    const std::array<uint32_t, 4>& ch,
                    MappedTexture3D memory,
                    bool filled,
                    bool freshMemory)
{
  QElapsedTimer timer;
  timer.start();
  if (!filled) {
    ChannelRanges ranges;
    interleaveInto(img,
                   ch,
                   reinterpret_cast<uint8_t*>(memory.row(0, 0)),
                   memory.rowStride(),
                   memory.imageStride(),
                   &ranges,
                   freshMemory ? kFreshSharedPageWorkers : 0);
    keepRanges(img, ch, ranges);
    LOG_DEBUG << "Prepared interleaved hostmem buffer: " << timer.elapsed() << "ms";
    timer.restart();
  }
  if (MappedTexture3D::available()) {
    GLTexture texture = memory.importTexture();
    if (texture != 0) {
      setVolumeSampling(texture);
      glBindTexture(GL_TEXTURE_3D, 0);
      CheckGLError("mapped volume texture creation");
      volumeTexture = std::move(texture);
      volumeMemory = std::move(memory);
      gpuBytes += uint64_t(img->sizeX()) * img->sizeY() * img->sizeZ() * 8;
      m_volumeSize = { img->sizeX(), img->sizeY(), img->sizeZ() };
      // The texture reads the buffer where it is: this step copies nothing.
      LOG_DEBUG << "Copy volume to gpu: " << timer.elapsed() << "ms (texture imported from mapped memory)";
      return true;
    }
    LOG_DEBUG << "Volume texture: mapped memory unusable for this volume, uploading it";
  }
  // An ordinary upload from the same memory: its padded rows and images are stated.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(memory.rowStride() / 8));
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(memory.imageStride() / memory.rowStride()));
  const bool created = createVolumeTexture(img, memory.row(0, 0));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  LOG_DEBUG << "Copy volume to gpu: " << timer.elapsed() << "ms";
  return created;
}

bool
ImageGpu::makeVolumeTexture(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  const std::array<uint32_t, 4> ch = clampedChannels(img, c0, c1, c2, c3);
  m_texelSource = {};
  const bool made = fillNewVolumeTexture(img, ch);
  if (made) {
    m_texelSource = sourceOf(img, ch);
  }
  return made;
}

bool
ImageGpu::fillNewVolumeTexture(const ImageXYZC* img, const std::array<uint32_t, 4>& ch)
{
  std::shared_ptr<PreparedVolumeTexels> prepared = img->takePreparedTexels();
  if (prepared && prepared->memory.sizeX() == img->sizeX() && prepared->memory.sizeY() == img->sizeY() &&
      prepared->memory.sizeZ() == img->sizeZ()) {
    // Made while the file was read: refilled here only if other channels are shown now.
    const bool filled = prepared->channels == ch;
    if (filled) {
      keepRanges(img, ch, prepared->ranges);
    }
    LOG_DEBUG << "Volume texture: texels prepared ahead of the upload"
              << (filled ? "" : ", refilled for the channels shown now");
    return useTexels(img, ch, std::move(prepared->memory), filled, false);
  }
  if (MappedTexture3D::available()) {
    MappedTexture3D memory = MappedTexture3D::allocate(img->sizeX(), img->sizeY(), img->sizeZ());
    if (memory.valid()) {
      return useTexels(img, ch, std::move(memory), false, true);
    }
  }
  QElapsedTimer timer;
  timer.start();
  ChannelRanges ranges;
  const std::unique_ptr<uint16_t[]> staging = interleaved(img, ch, &ranges);
  if (!staging) {
    return false;
  }
  keepRanges(img, ch, ranges);
  const bool created = createVolumeTexture(img, staging.get());
  LOG_DEBUG << "Copy volume to gpu: " << timer.elapsed() << "ms";
  return created;
}

bool
ImageGpu::ownVolumeFits(const ImageXYZC* img) const
{
  return img && volumeTexture != 0 &&
         m_volumeSize == std::array<uint32_t, 3>{ img->sizeX(), img->sizeY(), img->sizeZ() };
}

void
ImageGpu::uploadVolumeChannels(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  if (!ownVolumeFits(img) || img->sizeC() == 0) {
    LOG_DEBUG << "uploadVolumeChannels: no volume texture of this size";
    return;
  }
  const std::array<uint32_t, 4> ch = clampedChannels(img, c0, c1, c2, c3);
  m_texelSource = sourceOf(img, ch);
  QElapsedTimer timer;
  timer.start();
  if (volumeMemory.imported()) {
    // The texture samples this memory directly: once the GL has done what it queued
    // with the old texels, they are overwritten in place.
    glFinish();
    ChannelRanges ranges;
    interleaveInto(img,
                   ch,
                   reinterpret_cast<uint8_t*>(volumeMemory.row(0, 0)),
                   volumeMemory.rowStride(),
                   volumeMemory.imageStride(),
                   &ranges);
    keepRanges(img, ch, ranges);
    LOG_DEBUG << "Prepared interleaved hostmem buffer: " << timer.elapsed()
              << "ms (the texture's mapped memory)";
    return;
  }
  ChannelRanges ranges;
  const std::unique_ptr<uint16_t[]> staging = interleaved(img, ch, &ranges);
  if (!staging) {
    m_texelSource = {};
    return;
  }
  keepRanges(img, ch, ranges);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, volumeTexture);
  // Rows of 4 x 2-byte texels are always 8-byte aligned; stating it keeps a caller's
  // unpack state from skewing the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage3D(GL_TEXTURE_3D,
                  0,
                  0,
                  0,
                  0,
                  GLsizei(img->sizeX()),
                  GLsizei(img->sizeY()),
                  GLsizei(img->sizeZ()),
                  GL_RGBA,
                  GL_UNSIGNED_SHORT,
                  staging.get());
  glBindTexture(GL_TEXTURE_3D, 0);
  CheckGLError("update volume texture");
  LOG_DEBUG << "Copy volume to gpu: " << timer.elapsed() << "ms";
}

void
ImageGpu::updateLutTexture(uint32_t channel, const ImageXYZC* img)
{
  if (channel >= channels.size() || channel >= img->sizeC()) {
    LOG_DEBUG << "updateLutTexture: no channel " << channel;
    return;
  }
  const std::array<float, kLutSize> lut = lutOf(img, channel);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  CheckGLError("update lut texture");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_3D, 0);
  CheckGLError("update lut texture");
  glBindTexture(GL_TEXTURE_2D, channels[channel].lutTexture);
  CheckGLError("update lut texture");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kLutSize, 1, GL_RED, GL_FLOAT, lut.data());
  CheckGLError("update lut texture");
  glBindTexture(GL_TEXTURE_2D, 0);
  CheckGLError("update lut texture");
  channels[channel].lut = lut;
}

void
ImageGpu::allocGPUinterleaved(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  deallocGpu();
  channels.clear();
  if (!img || img->sizeC() == 0 || img->sizeX() == 0 || img->sizeY() == 0 || img->sizeZ() == 0) {
    LOG_DEBUG << "allocGPUinterleaved: empty image, nothing uploaded";
    return;
  }
  QElapsedTimer timer;
  timer.start();

  // The texels are prepared once, straight into the texture's memory where the driver
  // allows it. Without any memory for them nothing is created; a texture without
  // storage (logged) still gets its tables, as the scene then shows an empty box
  // rather than retrying each frame.
  if (!makeVolumeTexture(img, c0, c1, c2, c3) && volumeTexture == 0) {
    return;
  }

  createLutTextures(img);

  LOG_DEBUG << "allocGPUinterleaved: Image to GPU in " << timer.elapsed() << "ms";
  LOG_DEBUG << "allocGPUinterleaved: GPU bytes: " << gpuBytes;
}

void
ImageGpu::createLutTextures(const ImageXYZC* img)
{
  for (uint32_t i = 0; i < img->sizeC(); ++i) {
    ChannelGpu c;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    c.lutTexture = GLTexture::create();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, c.lutTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32F, kLutSize, 1);
    // Filled now: until the first transfer-function frame the shader would
    // otherwise read uninitialised memory.
    const std::array<float, kLutSize> lut = lutOf(img, i);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kLutSize, 1, GL_RED, GL_FLOAT, lut.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    CheckGLError("volume lut texture creation");
    c.lut = lut;
    c.gpuBytes = kLutSize * sizeof(float);
    gpuBytes += c.gpuBytes;
    channels.push_back(std::move(c));
  }
}

void
ImageGpu::allocForChannels(const ImageXYZC* img, const std::array<int, 4>& shown, int usedSlots)
{
  forgetRanges();
  if (!img || img->sizeC() == 0 || img->sizeX() == 0 || img->sizeY() == 0 || img->sizeZ() == 0) {
    deallocGpu();
    channels.clear();
    LOG_DEBUG << "allocForChannels: empty image, nothing uploaded";
    return;
  }
  QElapsedTimer timer;
  timer.start();
  if (ownVolumeFits(img) && !img->hasPreparedTexels()) {
    // A volume of the size this object's texture already has: its storage is refilled
    // (or given up for a shared copy) rather than made again.
    LOG_DEBUG << "allocForChannels: the volume texture's storage is reused";
    releaseLutTextures();
    // Refilled whatever it held: a new volume's samples may sit where the old ones were.
    m_texelSource = {};
  } else {
    deallocGpu();
  }
  channels.clear();
  useVolumeChannels(img, shown, usedSlots);
  createLutTextures(img);
  LOG_DEBUG << "allocForChannels: Image to GPU in " << timer.elapsed() << "ms";
  LOG_DEBUG << "allocForChannels: GPU bytes: " << gpuBytes;
}

void
ImageGpu::useVolumeChannels(const ImageXYZC* img, const std::array<int, 4>& shown, int usedSlots)
{
  if (!img || img->sizeC() == 0) {
    return;
  }
  std::shared_ptr<const ImageGpu> cached = RenderLib::sharedVolumeCopy(img, shown, usedSlots);
  if (cached) {
    if (cached != sharedVolume) {
      LOG_DEBUG << "Volume texture: the preloaded copy is shared";
      releaseOwnVolumeTexture();
      sharedVolume = cached;
    }
    return;
  }
  if (sharedVolume) {
    // The shared copy cannot show this selection: from now on a copy of our own.
    LOG_DEBUG << "Volume texture: channels " << shown[0] << "," << shown[1] << "," << shown[2] << ","
              << shown[3] << " need a copy of this renderer's own";
    sharedVolume.reset();
  }
  const auto index = [](int c) { return static_cast<uint32_t>(std::max(c, 0)); };
  if (volumeTexture.id() == 0) {
    makeVolumeTexture(img, index(shown[0]), index(shown[1]), index(shown[2]), index(shown[3]));
    return;
  }
  const std::array<uint32_t, 4> ch =
    clampedChannels(img, index(shown[0]), index(shown[1]), index(shown[2]), index(shown[3]));
  if (sourceOf(img, ch) == m_texelSource) {
    LOG_DEBUG << "Volume texture: already holds channels " << ch[0] << "," << ch[1] << "," << ch[2] << ","
              << ch[3];
    return;
  }
  uploadVolumeChannels(img, ch[0], ch[1], ch[2], ch[3]);
}

void
ImageGpu::releaseOwnVolumeTexture()
{
  if (volumeTexture.id() == 0) {
    return;
  }
  volumeTexture.reset();
  volumeMemory = MappedTexture3D();
  m_volumeSize = {};
  m_texelSource = {};
  CheckGLError("destroy gl volume texture");
  uint64_t lutBytes = 0;
  for (const ChannelGpu& ch : channels) {
    lutBytes += ch.gpuBytes;
  }
  gpuBytes = lutBytes;
}

void
ImageGpu::deallocGpu()
{
  forgetRanges();
  // A borrowed volume texture belongs to the cached copy.
  sharedVolume.reset();
  // Nothing to delete means no GL call at all, so an object that never reached
  // the GPU can be destroyed without a current context.
  bool anyTexture = volumeTexture != 0;
  for (const ChannelGpu& c : channels) {
    anyTexture = anyTexture || c.lutTexture != 0;
  }
  if (!anyTexture) {
    for (ChannelGpu& c : channels) {
      c.gpuBytes = 0;
    }
    gpuBytes = 0;
    return;
  }
  for (ChannelGpu& c : channels) {
    c.lutTexture.reset();
    c.gpuBytes = 0;
    c.lut.fill(0.0f); // as texture 0 reads
  }
  CheckGLError("pre-destroy gl volume texture");
  volumeTexture.reset();
  volumeMemory = MappedTexture3D();
  m_volumeSize = {};
  m_texelSource = {};
  CheckGLError("destroy gl volume texture");
  gpuBytes = 0;
}

void
ImageGpu::releaseLutTextures()
{
  for (ChannelGpu& c : channels) {
    gpuBytes -= std::min(gpuBytes, c.gpuBytes);
    c.lutTexture.reset();
    c.gpuBytes = 0;
    c.lut.fill(0.0f);
  }
  CheckGLError("destroy gl lut textures");
}

void
ImageGpu::keepRanges(const ImageXYZC* img,
                     const std::array<uint32_t, 4>& ch,
                     const std::array<std::shared_ptr<const BrickRanges>, 4>& ranges)
{
  if (m_rangesOf != img->data()) {
    m_brickRanges.clear();
    m_rangesOf = img->data();
  }
  m_brickRanges.resize(img->sizeC());
  for (size_t k = 0; k < 4; ++k) {
    if (ranges[k] && ch[k] < m_brickRanges.size()) {
      m_brickRanges[ch[k]] = ranges[k];
    }
  }
}

void
ImageGpu::forgetRanges()
{
  m_brickRanges.clear();
  m_rangesOf = nullptr;
}

std::shared_ptr<const BrickRanges>
ImageGpu::brickRanges(const ImageXYZC* img, uint32_t channel) const
{
  if (!img) {
    return nullptr;
  }
  if (img->data() == m_rangesOf && channel < m_brickRanges.size() && m_brickRanges[channel]) {
    return m_brickRanges[channel];
  }
  return sharedVolume ? sharedVolume->brickRanges(img, channel) : nullptr;
}
