#pragma once

#include "renderlib/gl/GLObject.h"

#include <cstddef>
#include <cstdint>

// Texel memory for an RGBA16 3-D texture that this process allocates, maps and fills in
// place, and that the GL then samples as it is (GL_EXT_memory_object_fd): no staging
// buffer, no copy into the driver, and no clearing of fresh storage by the driver, which
// for a volume of a few hundred megabytes on a software rasteriser costs more than
// reading the file.
//
// The memory is a sealed memfd laid out as Mesa's llvmpipe lays out the memory it shares
// with its Vulkan sibling: a small header naming the driver, the texels from the first
// page boundary, rows and images padded as llvmpipe pads a linear texture. That layout is
// the driver's, not a published one, so available() checks it once per process with a
// small texture written here and read back through the GL; any other driver, version or
// layout makes available() false and the caller uploads the ordinary way.
//
// Contract (thread, lifetime): allocate() and the texel accessors are plain memory work
// and run on any thread (one writer at a time per range of texels). available(),
// import() and releaseGl() make GL calls and run with a context current; the memory
// object belongs to that context's share group. A texture made by import() reads this
// memory: it must be deleted (its GLTexture reset) before the memory is released, and the
// memory must not be written while the GL may still read it (glFinish first). The
// destructor releases the GL memory object when there is one, so an imported object
// dies with its context current; one that was never imported may die anywhere.
// Move-only: the mapping and the GL memory object are owned.
class MappedTexture3D
{
public:
  MappedTexture3D() = default;
  ~MappedTexture3D();
  MappedTexture3D(const MappedTexture3D&) = delete;
  MappedTexture3D& operator=(const MappedTexture3D&) = delete;
  MappedTexture3D(MappedTexture3D&& other) noexcept;
  MappedTexture3D& operator=(MappedTexture3D&& other) noexcept;

  // True when the current context can sample memory made here: the extensions are
  // offered, the renderer is llvmpipe, and a probe texture reads back exactly as written.
  // Decided at the first call in the process (and logged); later calls only read the
  // answer. False while disabled by setEnabled(false).
  static bool available();
  // Tests and diagnostics: with false, available() answers false (the ordinary upload
  // path is taken) until it is switched on again. On by default.
  static void setEnabled(bool on);

  // Memory for x * y * z texels, with undefined contents (its pages are made as they are
  // first written). An empty object (logged) when a size is 0, the total overflows, or
  // the memory cannot be had.
  static MappedTexture3D allocate(uint32_t x, uint32_t y, uint32_t z);

  bool valid() const { return m_texels != nullptr; }
  uint32_t sizeX() const { return m_x; }
  uint32_t sizeY() const { return m_y; }
  uint32_t sizeZ() const { return m_z; }
  // Bytes from one row (one image) of texels to the next.
  size_t rowStride() const { return m_rowStride; }
  size_t imageStride() const { return m_imageStride; }
  // The four 16-bit samples of texels (0..sizeX()-1, y, z), contiguous.
  uint16_t* row(uint32_t y, uint32_t z) const
  {
    return reinterpret_cast<uint16_t*>(m_texels + size_t(z) * m_imageStride + size_t(y) * m_rowStride);
  }

  // Creates a GL_RGBA16 texture of one level whose storage is this memory (importing it
  // into a GL memory object on the first call). An empty texture (logged) when the
  // driver refuses it; the memory then stays usable for an ordinary upload.
  GLTexture importTexture();
  bool imported() const { return m_memoryObject != 0; }

  // Deletes the GL memory object after the current context's work is done (GL current).
  // Every texture made from it must be gone already.
  void releaseGl();

private:
  void unmap();

  uint32_t m_x = 0, m_y = 0, m_z = 0;
  size_t m_rowStride = 0, m_imageStride = 0;
  int m_fd = -1;
  uint8_t* m_mapping = nullptr; // the whole file: header, padding, texels
  size_t m_mappingBytes = 0;
  uint8_t* m_texels = nullptr;
  GLuint m_memoryObject = 0;
};
