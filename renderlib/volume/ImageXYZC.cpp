/*
 * Slices one sample buffer into per-channel records and manages what hangs on that buffer: its
 * allocation, its sharing between images and the texels prepared for upload. Construction gives
 * each channel a pointer into the buffer and a histogram, whose data range becomes the channel's
 * min and max. Cloning copies those records but shares the buffer, so the pointers in them stay
 * valid for as long as either image lives. Only the prepared texels are guarded by the mutex; the
 * setters for names and physical size take no lock.
 */
#include "renderlib/volume/ImageXYZC.h"

#include "renderlib/core/Logging.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>

// Delegates with an empty histogram list, so each channel's histogram is built from the samples.
ImageXYZC::ImageXYZC(uint32_t sizeX,
                     uint32_t sizeY,
                     uint32_t sizeZ,
                     uint32_t sizeC,
                     uint32_t bitsPerPixel,
                     std::shared_ptr<uint8_t> data,
                     float physicalSizeX,
                     float physicalSizeY,
                     float physicalSizeZ)
  : ImageXYZC(sizeX,
              sizeY,
              sizeZ,
              sizeC,
              bitsPerPixel,
              std::move(data),
              physicalSizeX,
              physicalSizeY,
              physicalSizeZ,
              {})
{
}

ImageXYZC::ImageXYZC(uint32_t sizeX,
                     uint32_t sizeY,
                     uint32_t sizeZ,
                     uint32_t sizeC,
                     uint32_t bitsPerPixel,
                     std::shared_ptr<uint8_t> data,
                     float physicalSizeX,
                     float physicalSizeY,
                     float physicalSizeZ,
                     std::vector<std::shared_ptr<const Histogram>> histograms)
  : m_sizeX(sizeX)
  , m_sizeY(sizeY)
  , m_sizeZ(sizeZ)
  , m_sizeC(sizeC)
  , m_bitsPerPixel(bitsPerPixel)
  , m_data(std::move(data))
  , m_physicalSizeX(physicalSizeX)
  , m_physicalSizeY(physicalSizeY)
  , m_physicalSizeZ(physicalSizeZ)
{
  // Widening the first factor makes the whole product size_t: 2048 * 2048 * 1024 voxels is 2^32,
  // which would wrap to 0 in 32 bits.
  const size_t voxels = size_t(sizeX) * sizeY * sizeZ;
  // The division drops odd bits: 12 bits per pixel counts as 1 byte, so 1000 voxels give 1000
  // bytes and at most 500 16-bit samples.
  const size_t channelBytes = size_t(bitsPerPixel / 8) * voxels;
  // Every consumer reads 16-bit samples; with any other depth only the samples that lie
  // inside the channel's bytes are counted, so nothing is read past the buffer.
  const size_t samples = m_data ? std::min(voxels, channelBytes / 2) : 0;
  m_channels.reserve(sizeC);
  for (uint32_t i = 0; i < sizeC; ++i) {
    auto c = std::make_unique<ImageChannel>();
    c->x = sizeX;
    c->y = sizeY;
    c->z = sizeZ;
    c->data = m_data ? reinterpret_cast<const uint16_t*>(m_data.get() + size_t(i) * channelBytes) : nullptr;
    // The list may be shorter than the channel count. A supplied histogram is not compared with
    // the samples, yet its range sets the min and max that fuse() scales by, so it must describe
    // this very channel.
    if (i < histograms.size() && histograms[i]) {
      c->histogram = histograms[i];
    } else {
      c->histogram = std::make_shared<const Histogram>(c->data, samples, kHistogramBins);
    }
    c->name.clear();
    c->window = 1.0f;
    c->level = 0.5f;
    c->min = c->histogram->dataMin;
    c->max = c->histogram->dataMax;
    c->applyDefault();
    m_channels.push_back(std::move(c));
  }
  for (uint32_t i = 0; i < sizeC; ++i) {
    LOG_INFO << "Channel " << i << ":" << m_channels[i]->min << "," << m_channels[i]->max;
  }
}

// m_hold and the prepared texels are left out and start empty; the histograms are not rebuilt.
ImageXYZC::ImageXYZC(ShareTag, const ImageXYZC& other)
  : m_sizeX(other.m_sizeX)
  , m_sizeY(other.m_sizeY)
  , m_sizeZ(other.m_sizeZ)
  , m_sizeC(other.m_sizeC)
  , m_bitsPerPixel(other.m_bitsPerPixel)
  , m_data(other.m_data)
  , m_physicalSizeX(other.m_physicalSizeX)
  , m_physicalSizeY(other.m_physicalSizeY)
  , m_physicalSizeZ(other.m_physicalSizeZ)
  , m_physicalSizeUnit(other.m_physicalSizeUnit)
{
  m_channels.reserve(other.m_channels.size());
  for (const auto& c : other.m_channels) {
    m_channels.push_back(std::make_unique<ImageChannel>(*c));
  }
}

ImageXYZC::~ImageXYZC() = default;

std::shared_ptr<ImageXYZC>
ImageXYZC::cloneSharingSamples() const
{
  // make_shared could not reach the private constructor, hence the plain new.
  return std::shared_ptr<ImageXYZC>(new ImageXYZC(ShareTag{}, *this));
}

void
ImageXYZC::setPreparedTexels(std::shared_ptr<PreparedVolumeTexels> texels)
{
  std::lock_guard<std::mutex> lock(m_preparedMutex);
  m_prepared = std::move(texels);
}

std::shared_ptr<PreparedVolumeTexels>
ImageXYZC::takePreparedTexels() const
{
  std::lock_guard<std::mutex> lock(m_preparedMutex);
  // Moving out leaves the member null, so of several callers only the first gets the texels. The
  // return value is made before the lock is released.
  return std::move(m_prepared);
}

bool
ImageXYZC::hasPreparedTexels() const
{
  // The answer may be outdated once the lock is gone; a caller that needs the texels should take
  // them and test for null.
  std::lock_guard<std::mutex> lock(m_preparedMutex);
  return m_prepared != nullptr;
}

std::shared_ptr<uint8_t>
ImageXYZC::allocateSamples(size_t bytes)
{
  // Anonymous pages come zero-filled; huge pages cut the first-touch faults of a large volume
  // to a fraction.
  const size_t length = std::max<size_t>(bytes, 1);
  // mmap rejects a length of zero, which is why at least one byte is requested.
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // Below 2 MiB the advice is skipped. Its result is ignored because the mapping works with
  // ordinary pages too.
  if (length >= (size_t(2) << 20)) {
    madvise(p, length, MADV_HUGEPAGE);
  }
#endif
  // munmap needs the mapped length, so the deleter carries it along with the pointer.
  return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(p), [length](uint8_t* q) { munmap(q, length); });
}

size_t
ImageXYZC::sizeInBytes() const
{
  return size_t(m_bitsPerPixel / 8) * m_sizeX * m_sizeY * m_sizeZ * m_sizeC;
}

void
ImageXYZC::setPhysicalSize(float x, float y, float z)
{
  m_physicalSizeX = x;
  m_physicalSizeY = y;
  m_physicalSizeZ = z;
}

void
ImageXYZC::setChannelNames(const QStringList& names)
{
  for (uint32_t i = 0; i < m_sizeC; ++i) {
    // An empty name within the list is kept as it is; only missing entries get the index.
    m_channels[i]->name = int(i) < names.size() ? names[int(i)] : QString::number(i);
  }
}

glm::vec3
ImageXYZC::normalizedDimensions() const
{
  const float ex = static_cast<float>(m_sizeX) * m_physicalSizeX;
  const float ey = static_cast<float>(m_sizeY) * m_physicalSizeY;
  const float ez = static_cast<float>(m_sizeZ) * m_physicalSizeZ;
  const float m = std::max(ex, std::max(ey, ez));
  // For example, 512 x 512 x 64 voxels of size 0.1, 0.1, 0.5 extend 51.2, 51.2, 32 and give (1, 1,
  // 0.625). A NaN extent fails its own > 0 test.
  if (m > 0.0f && std::isfinite(m) && ex > 0.0f && ey > 0.0f && ez > 0.0f) {
    return glm::vec3(ex / m, ey / m, ez / m);
  }
  // Zero, negative or non-finite voxel sizes: fall back to the voxel counts alone.
  const float mc = static_cast<float>(std::max(1u, maxPixelDimension()));
  // The lower bound of 1 on the divisor avoids 0 / 0 for an image without voxels, which yields (0,
  // 0, 0).
  return glm::vec3(m_sizeX / mc, m_sizeY / mc, m_sizeZ / mc);
}

uint32_t
ImageXYZC::maxPixelDimension() const
{
  return std::max(m_sizeX, std::max(m_sizeY, m_sizeZ));
}
