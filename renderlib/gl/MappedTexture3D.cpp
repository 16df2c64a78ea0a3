#include "renderlib/gl/MappedTexture3D.h"

#include "renderlib/core/Logging.h"

#include <QCryptographicHash>

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// What llvmpipe reads from the start of a memory fd before it maps it: the mapping's
// size, where the data begins, and the first 16 bytes of the SHA-1 of its driver id. The
// id is "llvmpipe" followed by the git revision of a build made from a repository, and
// nothing for a release build; a driver whose id differs refuses the memory, which the
// probe sees, and volumes are then uploaded.
struct MemoryHeader
{
  size_t size;
  size_t offset;
  uint8_t uuid[16];
};

// llvmpipe pads rows and images of a texture to its 4 x 4 raster blocks and rows further
// to a cache line.
constexpr size_t kRasterBlock = 4;
constexpr size_t kTexelBytes = 8; // RGBA, 16 bits each

// On unless a test or a diagnosis switches it off; the probe still decides per process.
std::atomic<bool> g_enabled{ true };
std::once_flag g_probeOnce;
bool g_usable = false;

size_t
roundUp(size_t v, size_t to)
{
  return (v + to - 1) / to * to;
}

size_t
cacheLine()
{
  const long line = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
  return line > 0 ? size_t(line) : 64;
}

size_t
pageSize()
{
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

// The sample pattern of the probe: every sample of every texel differs.
uint16_t
probeSample(size_t texel, size_t component)
{
  return uint16_t(texel * 4 + component + 1);
}

// Writes a small odd-sized texture here, reads it back through the GL and compares: the
// header, the padding of rows and images and the import must all be as assumed.
bool
probe()
{
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer || std::strncmp(renderer, "llvmpipe", 8) != 0) {
    LOG_INFO << "Volume textures: uploaded (mapped texel memory is only known for llvmpipe, not "
             << (renderer ? renderer : "an unnamed renderer") << ")";
    return false;
  }
  if (!epoxy_has_gl_extension("GL_EXT_memory_object") || !epoxy_has_gl_extension("GL_EXT_memory_object_fd")) {
    LOG_INFO << "Volume textures: uploaded (the driver lacks GL_EXT_memory_object_fd)";
    return false;
  }
  // 9 texels of 8 bytes make a row that is padded both to the raster block (12 texels)
  // and then to a cache line; 3 rows are padded to 4.
  constexpr uint32_t X = 9, Y = 3, Z = 2;
  MappedTexture3D memory = MappedTexture3D::allocate(X, Y, Z);
  if (!memory.valid()) {
    return false;
  }
  for (uint32_t z = 0; z < Z; ++z) {
    for (uint32_t y = 0; y < Y; ++y) {
      uint16_t* row = memory.row(y, z);
      for (uint32_t x = 0; x < X; ++x) {
        const size_t texel = (size_t(z) * Y + y) * X + x;
        for (size_t c = 0; c < 4; ++c) {
          row[x * 4 + c] = probeSample(texel, c);
        }
      }
    }
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint bound = 0, packAlignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  std::vector<uint16_t> back(size_t(X) * Y * Z * 4, 0);
  bool same = false;
  {
    GLTexture texture = memory.importTexture();
    if (texture != 0) {
      glBindTexture(GL_TEXTURE_3D, texture);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_SHORT, back.data());
      same = glGetError() == GL_NO_ERROR;
      for (size_t i = 0; same && i < back.size(); ++i) {
        same = back[i] == probeSample(i / 4, i % 4);
      }
    }
  }
  glBindTexture(GL_TEXTURE_3D, GLuint(bound));
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  memory.releaseGl();
  if (!same) {
    LOG_INFO << "Volume textures: uploaded (a texture in mapped memory did not read back as written)";
    return false;
  }
  LOG_INFO << "Volume textures: filled in place in mapped memory (GL_EXT_memory_object_fd)";
  return true;
}

// Whether a context is current on this thread, asked of the EGL and GLX libraries only
// when the process has loaded them already (nothing is loaded for the question, and no
// display is needed).
bool
someContextCurrent()
{
  using GetCurrent = void* (*)();
  const struct
  {
    const char* library;
    const char* function;
  } askers[] = { { "libEGL.so.1", "eglGetCurrentContext" },
                 { "libGLX.so.0", "glXGetCurrentContext" },
                 { "libGL.so.1", "glXGetCurrentContext" } };
  for (const auto& a : askers) {
    void* library = dlopen(a.library, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) {
      continue;
    }
    const auto getCurrent = reinterpret_cast<GetCurrent>(dlsym(library, a.function));
    const bool current = getCurrent && getCurrent() != nullptr;
    dlclose(library);
    if (current) {
      return true;
    }
  }
  return false;
}

} // namespace

bool
MappedTexture3D::available()
{
  if (!g_enabled.load() || !someContextCurrent()) {
    return false;
  }
  std::call_once(g_probeOnce, [] { g_usable = probe(); });
  return g_usable;
}

void
MappedTexture3D::setEnabled(bool on)
{
  g_enabled.store(on);
}

MappedTexture3D
MappedTexture3D::allocate(uint32_t x, uint32_t y, uint32_t z)
{
  MappedTexture3D m;
  if (x == 0 || y == 0 || z == 0) {
    LOG_DEBUG << "MappedTexture3D: empty size " << x << " x " << y << " x " << z;
    return m;
  }
  const size_t rowStride = roundUp(roundUp(x, kRasterBlock) * kTexelBytes, cacheLine());
  size_t imageStride = 0, texelBytes = 0, total = 0;
  const size_t offset = roundUp(sizeof(MemoryHeader) + sizeof(size_t), pageSize());
  if (__builtin_mul_overflow(rowStride, roundUp(y, kRasterBlock), &imageStride) ||
      __builtin_mul_overflow(imageStride, size_t(z), &texelBytes) ||
      __builtin_add_overflow(texelBytes, offset, &total) || total > size_t(INT64_MAX)) {
    LOG_ERROR << "MappedTexture3D: " << x << " x " << y << " x " << z << " texels overflow the address space";
    return m;
  }
  const int fd = memfd_create("brightfold volume texels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    LOG_ERROR << "MappedTexture3D: memfd_create failed: " << std::strerror(errno);
    return m;
  }
  m.m_fd = fd;
  // Sealed at its size: a mapping of it can never run past the end of the file.
  if (ftruncate(fd, off_t(total)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    LOG_ERROR << "MappedTexture3D: cannot size " << total
              << " bytes of texel memory: " << std::strerror(errno);
    return MappedTexture3D();
  }
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    LOG_ERROR << "MappedTexture3D: cannot map " << total
              << " bytes of texel memory: " << std::strerror(errno);
    return MappedTexture3D();
  }
  m.m_mapping = static_cast<uint8_t*>(mapping);
  m.m_mappingBytes = total;
  m.m_texels = m.m_mapping + offset;
  m.m_x = x;
  m.m_y = y;
  m.m_z = z;
  m.m_rowStride = rowStride;
  m.m_imageStride = imageStride;

  MemoryHeader header{};
  header.size = total;
  header.offset = offset;
  const QByteArray id = QCryptographicHash::hash(QByteArrayLiteral("llvmpipe"), QCryptographicHash::Sha1);
  std::memcpy(header.uuid, id.constData(), sizeof header.uuid);
  std::memcpy(m.m_mapping, &header, sizeof header);
  // The driver finds the start of the mapping again from just before the data.
  std::memcpy(m.m_texels - sizeof(size_t), &offset, sizeof(size_t));
  return m;
}

MappedTexture3D::~MappedTexture3D()
{
  releaseGl();
  unmap();
}

MappedTexture3D::MappedTexture3D(MappedTexture3D&& other) noexcept
{
  *this = std::move(other);
}

MappedTexture3D&
MappedTexture3D::operator=(MappedTexture3D&& other) noexcept
{
  if (this != &other) {
    releaseGl();
    unmap();
    m_x = std::exchange(other.m_x, 0u);
    m_y = std::exchange(other.m_y, 0u);
    m_z = std::exchange(other.m_z, 0u);
    m_rowStride = std::exchange(other.m_rowStride, size_t(0));
    m_imageStride = std::exchange(other.m_imageStride, size_t(0));
    m_fd = std::exchange(other.m_fd, -1);
    m_mapping = std::exchange(other.m_mapping, nullptr);
    m_mappingBytes = std::exchange(other.m_mappingBytes, size_t(0));
    m_texels = std::exchange(other.m_texels, nullptr);
    m_memoryObject = std::exchange(other.m_memoryObject, 0u);
  }
  return *this;
}

GLTexture
MappedTexture3D::importTexture()
{
  if (!valid()) {
    return GLTexture();
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  if (m_memoryObject == 0) {
    if (m_fd < 0) {
      return GLTexture();
    }
    GLuint memory = 0;
    glCreateMemoryObjectsEXT(1, &memory);
    if (memory == 0) {
      LOG_ERROR << "MappedTexture3D: no GL memory object";
      return GLTexture();
    }
    // The GL owns the descriptor from here on, whatever the outcome.
    glImportMemoryFdEXT(
      memory, GLuint64(m_mappingBytes), GL_HANDLE_TYPE_OPAQUE_FD_EXT, std::exchange(m_fd, -1));
    m_memoryObject = memory;
    if (glGetError() != GL_NO_ERROR) {
      LOG_ERROR << "MappedTexture3D: the driver refused the texel memory";
      releaseGl();
      return GLTexture();
    }
  }
  GLTexture texture = GLTexture::create();
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
  glBindTexture(GL_TEXTURE_3D, texture);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_TILING_EXT, GL_LINEAR_TILING_EXT);
  glTexStorageMem3DEXT(
    GL_TEXTURE_3D, 1, GL_RGBA16, GLsizei(m_x), GLsizei(m_y), GLsizei(m_z), m_memoryObject, 0);
  const GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_3D, GLuint(bound));
  if (error != GL_NO_ERROR) {
    LOG_ERROR << "MappedTexture3D: no " << m_x << " x " << m_y << " x " << m_z
              << " texture in the texel memory (GL error " << error << ")";
    texture.reset();
  }
  return texture;
}

void
MappedTexture3D::releaseGl()
{
  if (m_memoryObject == 0) {
    return;
  }
  // The driver unmaps its view of the memory with the object: nothing it has queued may
  // still read it.
  glFinish();
  glDeleteMemoryObjectsEXT(1, &m_memoryObject);
  m_memoryObject = 0;
}

void
MappedTexture3D::unmap()
{
  if (m_mapping) {
    munmap(m_mapping, m_mappingBytes);
  }
  if (m_fd >= 0) {
    close(m_fd);
  }
  m_fd = -1;
  m_mapping = nullptr;
  m_mappingBytes = 0;
  m_texels = nullptr;
  m_x = m_y = m_z = 0;
  m_rowStride = m_imageStride = 0;
}
