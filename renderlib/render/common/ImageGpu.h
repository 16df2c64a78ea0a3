#pragma once

#include "renderlib/gl/GLObject.h"
#include "renderlib/gl/MappedTexture3D.h"
#include "renderlib/render/common/BrickRanges.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class ImageXYZC;

// Texels of four channels of an image, interleaved as the volume texture holds them, made
// before the image's first upload (ImageGpu::prepareTexels) on a thread without GL. The
// upload imports the memory as the texture where the driver can sample it in place, and
// otherwise hands it to glTexImage3D; either way the interleaving is done already.
// Move-only through the memory it owns; never imported while it is held here.
struct PreparedVolumeTexels
{
  MappedTexture3D memory;
  std::array<uint32_t, 4> channels{}; // clamped channel indices, as ImageGpu uses them
  // The brick ranges of channels[k], made in the same pass (null: none).
  std::array<std::shared_ptr<const BrickRanges>, 4> ranges{};
};

// One channel's 256 x 1 R32F lookup-table texture.
// Move-only: the texture is owned.
struct ChannelGpu
{
  GLTexture lutTexture;
  uint64_t gpuBytes = 0; // 1024 while the texture exists
  // What the texture holds, for the path tracer's table uniforms (the march reads
  // the tables from there rather than through a texture fetch per step).
  std::array<float, 256> lut{};
};

// GPU copy of an ImageXYZC for the path tracer: four chosen channels interleaved in
// one RGBA16 3-D texture (so a single fetch reads all four), plus one lookup-table
// texture per channel. Every operation runs with the GL context that created the
// textures current on the calling thread; destruction releases them, so that
// context must also be current when the object dies.
//
// The volume texture may instead be borrowed from a preloaded copy in the render
// library's cache (RenderLib::sharedVolumeCopy) when the current context shares
// objects with the one that made it and that copy holds the shown channels:
// sharedVolume then keeps that copy alive, volumeTexture (this object's own) stays
// empty, nothing is uploaded, and volumeTextureId() names the cached texture. The
// lookup tables are always this object's own, as each holder has its own transfer
// functions.
//
// Where the driver allows it (MappedTexture3D::available()), this object's own volume
// texture lives in texel memory it maps (volumeMemory): the channels are interleaved
// straight into it on the worker threads, and a later refill writes there again after
// the GL has finished reading. Otherwise volumeMemory stays empty and the texels go
// through a staging buffer and glTexImage3D/glTexSubImage3D.
struct ImageGpu
{
  std::vector<ChannelGpu> channels;
  // Declared before the texture: the texture reads this memory, so it goes first.
  MappedTexture3D volumeMemory;
  GLTexture volumeTexture;
  // Bytes of GPU memory this object owns (a borrowed volume texture not counted).
  uint64_t gpuBytes = 0;
  std::shared_ptr<const ImageGpu> sharedVolume;

  // The texture to sample: the borrowed one, else this object's own (0: none).
  GLuint volumeTextureId() const
  {
    return sharedVolume ? sharedVolume->volumeTexture.id() : volumeTexture.id();
  }

  ImageGpu() = default;
  ~ImageGpu();
  ImageGpu(const ImageGpu&) = delete;
  ImageGpu& operator=(const ImageGpu&) = delete;

  // Full (re)build: volume texture with channels c0..c3 (each clamped to the last
  // channel) and one lookup-table texture per channel, filled with the channel's
  // current table.
  void allocGPUinterleaved(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  // Full (re)build for a renderer showing `shown` (Scene::selectChannels) of which the
  // first usedSlots are read: the volume as useVolumeChannels gives it, and one lookup
  // table texture per channel.
  void allocForChannels(const ImageXYZC* img, const std::array<int, 4>& shown, int usedSlots);
  // Makes the volume texture hold `shown` in its first usedSlots slots: borrows the
  // cached copy when it serves them, otherwise fills a texture of this object's own
  // (created on first need, refilled in place after that).
  void useVolumeChannels(const ImageXYZC* img, const std::array<int, 4>& shown, int usedSlots);
  // Deletes every texture it owns and drops a borrowed one; the channel entries
  // stay, reading (0, 0).
  void deallocGpu();
  // Creates the RGBA16 volume texture, filled with `texels` (X × Y × Z × 4 samples) when
  // given, else with undefined contents. Always an ordinary GL allocation. False (logged)
  // when the driver gave no storage.
  bool createVolumeTexture(const ImageXYZC* img, const uint16_t* texels = nullptr);
  // Creates this object's own volume texture holding channels c0..c3 (each clamped to
  // the last): in mapped texel memory where available, else uploaded. False (logged)
  // when there is no texture afterwards.
  bool makeVolumeTexture(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  // Refills the existing volume texture with the four channels (no reallocation).
  void uploadVolumeChannels(const ImageXYZC* img, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  // Interleaves the image's channels `shown` (as Scene::selectChannels gives them) into
  // memory a later upload of this image takes (ImageXYZC::setPreparedTexels). Plain memory
  // work on the worker threads: any thread, no GL. Null (logged) for an empty image or
  // when the memory cannot be had.
  static std::shared_ptr<PreparedVolumeTexels> prepareTexels(const ImageXYZC* img,
                                                             const std::array<int, 4>& shown);
  // Whether this object's own volume texture exists and has the image's size.
  bool ownVolumeFits(const ImageXYZC* img) const;
  // Copies channel `channel`'s current lookup table into its texture.
  void updateLutTexture(uint32_t channel, const ImageXYZC* img);
  // The brick ranges of the image's channel `channel` where they were made while its
  // samples were interleaved into the volume texture (this object's own or the borrowed
  // one) since the last full build; null otherwise. Valid for the image of the last
  // allocForChannels / allocGPUinterleaved only.
  std::shared_ptr<const BrickRanges> brickRanges(const ImageXYZC* img, uint32_t channel) const;

private:
  bool fillNewVolumeTexture(const ImageXYZC* img, const std::array<uint32_t, 4>& ch);
  bool useTexels(const ImageXYZC* img,
                 const std::array<uint32_t, 4>& ch,
                 MappedTexture3D memory,
                 bool filled,
                 bool freshMemory);
  void createLutTextures(const ImageXYZC* img);
  void releaseLutTextures();
  void releaseOwnVolumeTexture();
  void keepRanges(const ImageXYZC* img,
                  const std::array<uint32_t, 4>& ch,
                  const std::array<std::shared_ptr<const BrickRanges>, 4>& ranges);
  void forgetRanges();
  std::array<uint32_t, 3> m_volumeSize{}; // of this object's own volume texture
  // Per channel of the image whose samples are m_rangesOf: ranges made by the
  // interleaving passes since the last full build (forgotten at the next one, since a
  // new volume may reuse the old one's address).
  std::vector<std::shared_ptr<const BrickRanges>> m_brickRanges;
  const uint8_t* m_rangesOf = nullptr;
  // The channel samples its texels were last filled from (all null: unknown).
  std::array<const uint16_t*, 4> m_texelSource{};
};
