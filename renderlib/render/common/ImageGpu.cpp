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

// The four channels (each clamped to the last) interleaved as RGBA16 texels, ready for
// the volume texture; null (logged) when the memory cannot be had or the image is empty.
std::unique_ptr<uint16_t[]>
interleaved(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  if (img->sizeC() == 0) {
    return nullptr;
  }
  const uint32_t last = img->sizeC() - 1;
  const std::array<uint32_t, 4> ch = {
    std::min(c0, last), std::min(c1, last), std::min(c2, last), std::min(c3, last)
  };
  QElapsedTimer timer;
  timer.start();
  const size_t voxels = size_t(img->sizeX()) * img->sizeY() * img->sizeZ();
  // Every element is written below, so the buffer is not zero-filled first (that alone
  // is a pass over hundreds of megabytes for a large volume).
  std::unique_ptr<uint16_t[]> staging(new (std::nothrow) uint16_t[voxels * 4]);
  if (!staging) {
    LOG_ERROR << "uploadVolumeChannels: cannot allocate " << voxels * 8 << " bytes of staging memory";
    return nullptr;
  }
  const std::array<const uint16_t*, 4> src = {
    img->channel(ch[0])->data, img->channel(ch[1])->data, img->channel(ch[2])->data, img->channel(ch[3])->data
  };
  // Interleaved in slabs on the worker threads; each task writes its own range.
  constexpr size_t kSlab = size_t(1) << 18;
  uint16_t* const out = staging.get();
  parallelTasks((voxels + kSlab - 1) / kSlab, [&](size_t task, unsigned) {
    const size_t begin = task * kSlab;
    const size_t end = std::min(voxels, begin + kSlab);
    uint16_t* dst = out + begin * 4;
    for (size_t v = begin; v < end; ++v, dst += 4) {
      dst[0] = src[0][v];
      dst[1] = src[1][v];
      dst[2] = src[2][v];
      dst[3] = src[3][v];
    }
  });
  LOG_DEBUG << "Prepared interleaved hostmem buffer: " << timer.elapsed() << "ms";
  return staging;
}
} // namespace

ImageGpu::~ImageGpu()
{
  deallocGpu();
}

void
ImageGpu::createVolumeTexture(const ImageXYZC* img, const uint16_t* texels)
{
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  volumeTexture = GLTexture::create();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, volumeTexture);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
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
  if (glGetError() == GL_NO_ERROR) {
    gpuBytes += uint64_t(img->sizeX()) * img->sizeY() * img->sizeZ() * 8;
  } else {
    LOG_ERROR << "No storage for a " << img->sizeX() << " x " << img->sizeY() << " x " << img->sizeZ()
              << " volume texture";
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  CheckGLError("volume texture creation");
}

void
ImageGpu::uploadVolumeChannels(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  const std::unique_ptr<uint16_t[]> staging = interleaved(img, c0, c1, c2, c3);
  if (!staging) {
    return;
  }
  QElapsedTimer timer;
  timer.start();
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
                  img->sizeX(),
                  img->sizeY(),
                  img->sizeZ(),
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

  // The staging buffer is prepared once and handed to the texture's creation.
  {
    const std::unique_ptr<uint16_t[]> staging = interleaved(img, c0, c1, c2, c3);
    if (!staging) {
      return;
    }
    createVolumeTexture(img, staging.get());
    LOG_DEBUG << "Copy volume to gpu: " << timer.elapsed() << "ms";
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
  deallocGpu();
  channels.clear();
  if (!img || img->sizeC() == 0 || img->sizeX() == 0 || img->sizeY() == 0 || img->sizeZ() == 0) {
    LOG_DEBUG << "allocForChannels: empty image, nothing uploaded";
    return;
  }
  QElapsedTimer timer;
  timer.start();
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
    // A new texture is created with its texels: one pass, no separate fill.
    const std::unique_ptr<uint16_t[]> staging =
      interleaved(img, index(shown[0]), index(shown[1]), index(shown[2]), index(shown[3]));
    if (staging) {
      createVolumeTexture(img, staging.get());
    }
    return;
  }
  uploadVolumeChannels(img, index(shown[0]), index(shown[1]), index(shown[2]), index(shown[3]));
}

void
ImageGpu::releaseOwnVolumeTexture()
{
  if (volumeTexture.id() == 0) {
    return;
  }
  volumeTexture.reset();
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
  CheckGLError("destroy gl volume texture");
  gpuBytes = 0;
}
