#pragma once

#include "renderlib/volume/ImageChannel.h"

#include <QStringList>

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// GPU-ready texels of an image made before its first upload (renderlib/render/common/ImageGpu.h).
struct PreparedVolumeTexels;

// One loaded volume: sizeZ planes of sizeX * sizeY samples for each of sizeC channels, in one
// channel-planar buffer of 16-bit unsigned samples (channel c starts at sample
// c * sizeX * sizeY * sizeZ; inside a channel X is fastest, then Y, then Z), plus the physical
// size of one voxel. Always held through a shared_ptr; the samples and histograms never change
// after construction.
class ImageXYZC
{
public:
  // Takes shared ownership of `data`, which holds sizeC channels of sizeX * sizeY * sizeZ
  // samples of bitsPerPixel / 8 bytes each. Builds every channel's histogram and its initial
  // lookup table (Histogram::generateDefault), then logs one "Channel i:min,max" line per channel.
  ImageXYZC(uint32_t sizeX,
            uint32_t sizeY,
            uint32_t sizeZ,
            uint32_t sizeC,
            uint32_t bitsPerPixel,
            std::shared_ptr<uint8_t> data,
            float physicalSizeX = 1.0f,
            float physicalSizeY = 1.0f,
            float physicalSizeZ = 1.0f);
  // The same with histograms already built (one per channel, for example while the samples
  // were decoded); an entry that is null is built from the samples.
  ImageXYZC(uint32_t sizeX,
            uint32_t sizeY,
            uint32_t sizeZ,
            uint32_t sizeC,
            uint32_t bitsPerPixel,
            std::shared_ptr<uint8_t> data,
            float physicalSizeX,
            float physicalSizeY,
            float physicalSizeZ,
            std::vector<std::shared_ptr<const Histogram>> histograms);
  virtual ~ImageXYZC();

  ImageXYZC(const ImageXYZC&) = delete;
  ImageXYZC& operator=(const ImageXYZC&) = delete;

  // A new image that shares this one's samples and histograms (nothing is copied but the
  // small per-channel records) and owns its own lookup tables, windows, levels, names and
  // physical size, so each holder can change its appearance without affecting the others.
  std::shared_ptr<ImageXYZC> cloneSharingSamples() const;

  // A zero-filled buffer for `bytes` bytes of samples, backed by transparent huge pages where
  // the system offers them; null when the memory cannot be had.
  static std::shared_ptr<uint8_t> allocateSamples(size_t bytes);

  // Keeps hold alive as long as this image (used for the memory-budget reservation of the
  // GPU copy made from it). Not copied by cloneSharingSamples.
  void keepWhileAlive(std::shared_ptr<void> hold) { m_hold = std::move(hold); }

  // Texels for this image's volume texture, made ahead of its first upload (by the thread
  // that read the file) so that the thread doing the upload has little left to do. The
  // first upload takes them (null when there are none); they are not copied by
  // cloneSharingSamples. Safe to call from any thread.
  void setPreparedTexels(std::shared_ptr<PreparedVolumeTexels> texels);
  std::shared_ptr<PreparedVolumeTexels> takePreparedTexels() const;
  bool hasPreparedTexels() const;

  uint32_t sizeX() const { return m_sizeX; }
  uint32_t sizeY() const { return m_sizeY; }
  uint32_t sizeZ() const { return m_sizeZ; }
  uint32_t sizeC() const { return m_sizeC; }
  uint32_t bitsPerPixel() const { return m_bitsPerPixel; }
  float physicalSizeX() const { return m_physicalSizeX; }
  float physicalSizeY() const { return m_physicalSizeY; }
  float physicalSizeZ() const { return m_physicalSizeZ; }

  // i in [0, sizeC()); not range-checked.
  ImageChannel* channel(uint32_t i) const { return m_channels[i].get(); }

  void setPhysicalSize(float x, float y, float z);
  // Unit of the physical sizes: "µm" when the file named a known length unit (the reader
  // converts every size to micrometres), the file's own unit name when it is not one the
  // reader knows, "pixel" when the file gave no physical size.
  const std::string& physicalSizeUnit() const { return m_physicalSizeUnit; }
  void setPhysicalSizeUnit(std::string unit) { m_physicalSizeUnit = std::move(unit); }
  // Channel i receives names[i]; channels beyond the list are named by their index.
  void setChannelNames(const QStringList& names);

  // Physical extent scaled so that its largest component is 1.
  glm::vec3 normalizedDimensions() const;
  uint32_t maxPixelDimension() const;

  // Composites the channels into one 8-bit RGB volume for the single-pass renderer: every
  // channel i < min(colors.size(), sizeC()) whose colour is not exactly (0, 0, 0) maps each
  // sample x through its lookup table at index trunc((x - min) / (max - min) * 255 + 0.5)
  // (index 0 for a constant channel, whose min equals its max), tints the table value by
  // its colour (each component trunc(colour * value * 255), saturated to 0..255) and the
  // channels are combined by per-component maximum. `out` receives
  // sizeX * sizeY * sizeZ * 3 bytes (R, G, B per voxel, X fastest, then Y, then Z); every
  // byte is written, so it need not be cleared. Blocking: the voxels are split into
  // disjoint ranges fused on `workers` threads (0 = workerCount()), the calling thread
  // among them. Only reads the image; callers keep its lookup tables unchanged meanwhile.
  void fuse(const std::vector<glm::vec3>& colors, uint8_t* out, unsigned workers = 0) const;

  // Start of the sample buffer.
  const uint8_t* data() const { return m_data.get(); }
  // Bytes in the sample buffer.
  size_t sizeInBytes() const;

private:
  struct ShareTag
  {};
  ImageXYZC(ShareTag, const ImageXYZC& other);

  uint32_t m_sizeX;
  uint32_t m_sizeY;
  uint32_t m_sizeZ;
  uint32_t m_sizeC;
  uint32_t m_bitsPerPixel;
  std::shared_ptr<uint8_t> m_data;
  float m_physicalSizeX;
  float m_physicalSizeY;
  float m_physicalSizeZ;
  std::string m_physicalSizeUnit = "pixel";
  std::vector<std::unique_ptr<ImageChannel>> m_channels;
  std::shared_ptr<void> m_hold;
  mutable std::mutex m_preparedMutex;
  mutable std::shared_ptr<PreparedVolumeTexels> m_prepared;
};
