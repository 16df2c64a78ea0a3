#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/Image3Dv33.h"

#include "renderlib/core/Logging.h"
#include "renderlib/core/Parallel.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/render/raymarch/GLBasicVolumeShader.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QElapsedTimer>

#include <glm/gtc/matrix_transform.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Six faces of two triangles with three indices each: 6 * 2 * 3 = 36.
constexpr int kElementCount = 36;

// The cube [-0.5, 0.5]^3, faces counter-clockwise seen from outside.
const float kCubeVertices[24] = { -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f,  0.5f,  0.5f,
                                  0.5f,  -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f,
                                  -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f,  -0.5f };
// The element type must match the GL_UNSIGNED_SHORT that render passes to glDrawElements.
const GLushort kCubeIndices[kElementCount] = { 0, 1, 2, 2, 3, 0, 1, 5, 6, 6, 2, 1, 7, 6, 5, 5, 4, 7,
                                               4, 0, 3, 3, 7, 4, 4, 5, 1, 1, 0, 4, 3, 2, 6, 6, 7, 3 };

// The first factor is widened to size_t, so the whole product is computed in that type: 2048 x
// 2048 x 2048 is about 8.6e9, which 32 bits cannot hold.
size_t
voxelCount(const ImageXYZC& img)
{
  return size_t(img.sizeX()) * img.sizeY() * img.sizeZ();
}

// An exact test is enough: fuseColors leaves disabled channels at exactly zero, and an opacity of
// 0 gives zero as well.
bool
isBlack(const glm::vec3& c)
{
  return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
}

// An RGBA8 3-D texture (or 2-D array texture of d layers) of w x h x d texels with
// linear filtering and clamped edges. 0 when the context cannot allocate it.
GLTexture
makeVolumeTexture(GLenum target, uint32_t w, uint32_t h, uint32_t d)
{
  CheckGLError("before volume texture");
  GLTexture texture = GLTexture::create();
  glBindTexture(target, texture);
  CheckGLError("Bind texture");
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  CheckGLError("Set texture min filter");
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  CheckGLError("Set texture mag filter");
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  CheckGLError("Set texture wrap s");
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  CheckGLError("Set texture wrap t");
  glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  CheckGLError("Set texture wrap r");
  // Storage made this way is immutable, so a change of layout needs a new texture object rather
  // than a new size for this one. One level suffices because the GL_LINEAR minifying filter reads
  // no mipmaps.
  glTexStorage3D(
    target, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), static_cast<GLsizei>(d));
  // glGetError clears the flag it returns, so the code is kept here to decide below whether the
  // allocation failed.
  const GLenum error = glGetError();
  CheckGLError("Volume Texture create");
  glBindTexture(target, 0);
  if (error != GL_NO_ERROR) {
    LOG_ERROR << "RenderGL: cannot allocate a " << w << " x " << h << " x " << d << " RGBA8 "
              << (target == GL_TEXTURE_3D ? "3-D" : "2-D array") << " texture (" << glErrorName(error) << ")";
    return GLTexture();
  }
  return texture;
}

// The clip region within the textures, in the cube's object space, as the march takes
// it: samples within 0.001 of a texture face count as empty.
void
marchBox(const Scene& scene, glm::vec3& lo, glm::vec3& hi)
{
  // The clip region is given as fractions of the volume, hence the shift by 0.5: 0.25 to 0.75
  // becomes -0.25 to 0.25, while the full 0 to 1 is cut to -0.499 to 0.499.
  lo = glm::max(scene.clipRegion.min - glm::vec3(0.5f), glm::vec3(-0.499f));
  hi = glm::min(scene.clipRegion.max - glm::vec3(0.5f), glm::vec3(0.499f));
}

// The cube onto the scene's box (normally [0, s] with s the normalised extent).
glm::mat4
modelMatrix(const Scene& scene)
{
  const glm::vec3 boxMin = scene.boundingBox.min;
  const glm::vec3 extent = scene.boundingBox.max - scene.boundingBox.min;
  // Read from right to left: the cube moves to [0, 1], is scaled to the extent, then moves to the
  // box's minimum. With a minimum of 0 and an extent of (1, 0.5, 0.25), the corner (0.5, 0.5, 0.5)
  // lands on (1, 0.5, 0.25).
  return glm::scale(glm::translate(glm::mat4(1.0f), boxMin), extent) *
         glm::translate(glm::mat4(1.0f), glm::vec3(0.5f));
}

std::array<uint32_t, 3>
sizesOf(const ImageXYZC& img)
{
  return { img.sizeX(), img.sizeY(), img.sizeZ() };
}

// dst, RGBA texels in the layout whose texture axis k holds volume axis axes[k], from
// src, RGB voxels with x fastest; alpha from the first component of alphaSrc's voxels
// (laid out as src), or alphaFill without it. Parallel over the texture's slices: the
// driver then copies texels as they are instead of widening each one on its own thread.
BRIGHTFOLD_SAMPLE_LOOP void
toTexels(const uint8_t* src,
         const uint8_t* alphaSrc,
         uint8_t alphaFill,
         uint8_t* dst,
         const std::array<uint32_t, 3>& size,
         const std::array<int, 3>& axes)
{
  // Byte steps in the source for one voxel along x, y and z. A 4 x 3 x 2 volume has strides 3, 12
  // and 36; with axes {2, 0, 1} the inner loop then makes 2 steps of 36 bytes, the middle one 4 of
  // 3 and the outer one 3 of 12.
  const size_t stride[3] = { 3, 3 * size_t(size[0]), 3 * size_t(size[0]) * size[1] };
  const size_t n0 = size[size_t(axes[0])];
  const size_t n1 = size[size_t(axes[1])];
  const size_t n2 = size[size_t(axes[2])];
  const size_t s0 = stride[axes[0]];
  const size_t s1 = stride[axes[1]];
  const size_t s2 = stride[axes[2]];
  // Each task writes only its own slice of n1 * n0 * 4 bytes, starting at an offset computed from
  // r, so the tasks need no locking and may finish in any order.
  parallelTasks(n2, [&](size_t r, unsigned) {
    uint8_t* out = dst + r * n1 * n0 * 4;
    for (size_t t = 0; t < n1; ++t) {
      const size_t row = r * s2 + t * s1;
      const uint8_t* in = src + row;
      // The choice between an alpha source and a constant is made once per row, which keeps the
      // test out of the inner loops.
      if (alphaSrc) {
        const uint8_t* a = alphaSrc + row;
        for (size_t k = 0; k < n0; ++k, in += s0, a += s0, out += 4) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = a[0];
        }
        continue;
      }
      for (size_t k = 0; k < n0; ++k, in += s0, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = alphaFill;
      }
    }
  });
}

} // namespace

// Touches no GL state, so it needs no context; the object draws nothing until setup has succeeded.
Image3Dv33::Image3Dv33(std::shared_ptr<ImageXYZC> volume)
  : m_volume(std::move(volume))
{
}

// Runs destroy also after abandon, which leaves the shader programs in place for it to drop.
Image3Dv33::~Image3Dv33()
{
  destroy();
}

// The result has MAX_CHANNELS entries whatever the volume holds, with black for disabled channels.
// A diffuse colour of (1, 0.5, 0) at opacity 0.5 gives (0.5, 0.25, 0). The composite path fuses
// with these colours; the maximum-intensity path uses them as tints and to select its channels.
std::vector<glm::vec3>
Image3Dv33::fuseColors(const Scene& scene)
{
  std::vector<glm::vec3> colors(Scene::MAX_CHANNELS, glm::vec3(0.0f));
  for (int i = 0; i < Scene::MAX_CHANNELS; ++i) {
    if (scene.enabled[size_t(i)]) {
      colors[size_t(i)] = scene.diffuse[size_t(i)] * scene.opacity[size_t(i)];
    }
  }
  return colors;
}

// Both arguments are ignored. Objects that already exist are reused and refilled, so setup can
// call this again without making new ones.
void
Image3Dv33::create(const glm::vec2&, const glm::vec2&)
{
  if (m_vertexArray.id() == 0) {
    m_vertexArray = GLVertexArray::create();
  }
  if (m_vertexBuffer.id() == 0) {
    m_vertexBuffer = GLBuffer::create();
  }
  if (m_elementBuffer.id() == 0) {
    m_elementBuffer = GLBuffer::create();
  }
  glBindVertexArray(m_vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kCubeVertices, kCubeVertices, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kCubeIndices, kCubeIndices, GL_STATIC_DRAW);
  // The element buffer binding belongs to the vertex array, so the array is unbound first;
  // clearing that binding earlier would detach the indices from it.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  m_elementCount = kElementCount;
  CheckGLError("Image3Dv33 create cube");
}

// Prepares for drawing, and can be called again to start over. m_usable is cleared first and set
// only at the very end, so after any early return the other entry points do nothing. The checks
// run from cheap to costly: voxel count, texture size limit, physical memory, then the allocations
// themselves.
bool
Image3Dv33::setup()
{
  m_usable = false;
  if (!m_volume) {
    return false;
  }
  const ImageXYZC& img = *m_volume;
  // Logs only the first refusal of this object, so a caller that retries every frame does not
  // flood the log; the result is false each time.
  auto refuse = [this, &img](const std::string& why) {
    if (!m_refusalLogged) {
      LOG_ERROR << "RenderGL: the volume of " << img.sizeX() << " x " << img.sizeY() << " x " << img.sizeZ()
                << " voxels is not drawn: " << why;
      m_refusalLogged = true;
    }
    return false;
  };
  if (voxelCount(img) == 0) {
    return refuse("it has no voxels");
  }
  GLint max3d = 0;
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
  // The limit is clamped to 0 before the cast, because a negative value would turn into a huge
  // unsigned one and let every size through.
  if (img.maxPixelDimension() > uint32_t(std::max(max3d, 0))) {
    return refuse("a side exceeds the largest 3-D texture of this GL context (" + std::to_string(max3d) +
                  " voxels)");
  }
  // The fused buffer and the texture together, against all of the machine's memory:
  // the system would hand out the buffer and only fail once it is filled.
  const double needed = double(voxelCount(img)) * 7.0;
  const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
  // Seven bytes per voxel are three fused plus four in the RGBA8 texture: 1024 x 1024 x 1024
  // voxels need 7168 MiB. If the system does not report its page count (-1), the product is
  // negative and the test is skipped.
  if (physical > 0.0 && needed > physical) {
    return refuse("its fused colour volume needs " + std::to_string(size_t(needed / (1 << 20))) +
                  " MiB, more than this machine has");
  }
  // The nothrow form yields null on failure, which becomes an ordinary refusal instead of an
  // exception.
  m_fused.reset(new (std::nothrow) uint8_t[voxelCount(img) * 3]);
  if (!m_fused) {
    return refuse("no memory for its fused colour volume");
  }
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &m_maxLayers);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_max2d);
  m_mipAxes = { 0, 1, 2 };
  m_mipSlices = false;
  // The old texture is dropped before the new one is made, so the two never need memory at the
  // same time. m_axes must be set before makeTexture, which takes the dimensions from it.
  m_texture.reset();
  m_axes = { 0, 1, 2 };
  m_texture = makeTexture();
  if (m_texture.id() == 0) {
    m_fused.reset();
    return refuse("the GL context cannot allocate its texture");
  }
  create();
  if (!m_program) {
    m_program = std::make_unique<GLBasicVolumeShader>();
  }
  // With both flags cleared, the next prepareTexture fuses and uploads even if the scene's inputs
  // are the same as before.
  m_compositeValid = false;
  m_mipValid = false;
  m_usable = true;
  return true;
}

// Collects what the composite fuse depends on, for comparison with the last one. Tables are
// recorded only for channels that are not black, so editing the table of a hidden channel triggers
// no fuse. Colours beyond the volume's channel count get no table.
Image3Dv33::Inputs
Image3Dv33::inputsFor(const std::vector<glm::vec3>& colors) const
{
  Inputs in;
  in.colors = colors;
  const size_t k = std::min<size_t>(colors.size(), m_volume->sizeC());
  in.luts.resize(k);
  for (size_t i = 0; i < k; ++i) {
    if (!isBlack(colors[i])) {
      in.luts[i] = m_volume->channel(uint32_t(i))->lut;
    }
  }
  return in;
}

// Width, height and depth follow m_axes: with {2, 0, 1} a 512 x 256 x 64 volume gets a 64 x 512 x
// 256 texture. The texels are undefined until upload fills them.
GLTexture
Image3Dv33::makeTexture() const
{
  const std::array<uint32_t, 3> size = sizesOf(*m_volume);
  return makeVolumeTexture(
    GL_TEXTURE_3D, size[size_t(m_axes[0])], size[size_t(m_axes[1])], size[size_t(m_axes[2])]);
}

GLTexture
Image3Dv33::makeMipTexture() const
{
  const std::array<uint32_t, 3> size = sizesOf(*m_volume);
  const std::array<int, 3>& axes = mipAxes();
  return makeVolumeTexture(mipTarget(), size[size_t(axes[0])], size[size_t(axes[1])], size[size_t(axes[2])]);
}

// Replaces every maximum-intensity texture after a layout change and refills it from the host
// buffers if these hold valid data. One failed allocation releases the whole set, which also
// clears m_mipValid, so the next prepareMaximumIntensity builds it afresh.
void
Image3Dv33::remakeMipTextures()
{
  for (size_t g = 0; g < m_mipTextures.size(); ++g) {
    m_mipTextures[g] = makeMipTexture();
    if (m_mipTextures[g].id() == 0) {
      releaseMipTextures();
      return;
    }
    if (m_mipValid) {
      uploadMip(g);
    }
  }
}

// A group without a fourth channel has a null alpha buffer; its alpha is then filled with 0, the
// lowest value a maximum can meet.
void
Image3Dv33::uploadMip(size_t g)
{
  upload(m_mipTextures[g],
         mipTarget(),
         mipAxes(),
         m_mipBuffers[g].get(),
         m_mipAlpha[g].get(),
         0,
         " (maximum intensity)");
}

// In a 2-D array texture the layer axis is bound by the layer limit and the other two by the 2-D
// size limit, so a volume may fit with one axis as layers and not with another.
bool
Image3Dv33::mipLayersFit(int layer) const
{
  const std::array<uint32_t, 3> size = sizesOf(*m_volume);
  for (int i = 0; i < 3; ++i) {
    const GLint limit = i == layer ? m_maxLayers : m_max2d;
    if (size[size_t(i)] > uint32_t(std::max(limit, 0))) {
      return false;
    }
  }
  return true;
}

// Besides fitting, the axis must have 128 to 512 layers, both ends included; one of 100 voxels is
// never sliced.
bool
Image3Dv33::mipSlicesPossible(int layer) const
{
  const uint32_t n = sizesOf(*m_volume)[size_t(layer)];
  return mipLayersFit(layer) && n >= 128 && n <= 512;
}

// Gives the largest number of voxels a ray moves along either other axis while crossing one layer,
// taken over the rays that can meet the clipped box. Infinity means that slices of this axis are
// unsuitable, and it fails every comparison with a limit in chooseMipLayout.
float
Image3Dv33::layerSlope(const Camera& camera, const Scene& scene, int layer) const
{
  constexpr float kNever = std::numeric_limits<float>::infinity();
  if (!m_volume || layer < 0 || layer > 2) {
    return kNever;
  }
  const glm::mat4 modelView = GLBasicVolumeShader::viewMatrix(camera) * modelMatrix(scene);
  const glm::mat4 inverse = glm::inverse(modelView);
  const std::array<uint32_t, 3> n = sizesOf(*m_volume);
  const glm::vec3 size{ float(n[0]), float(n[1]), float(n[2]) };
  // The move per slice of a ray along object-space direction dir.
  auto slope = [&](const glm::vec3& dir) {
    // Scaling by the voxel counts turns the direction into voxel steps. For (30, 10, 100) with
    // layers along z the slope is max(0.3, 0.1) = 0.3.
    const glm::vec3 v = dir * size;
    const float along = std::fabs(v[layer]);
    float s = 0.0f;
    for (int j = 0; j < 3; ++j) {
      if (j != layer) {
        s = std::max(s, std::fabs(v[j]) / along);
      }
    }
    // A ray that runs within a layer has a zero step along the layer axis, so the division gives
    // infinity and the result is kNever.
    return std::isfinite(s) ? s : kNever;
  };
  // Orthographic rays are all parallel, so one direction decides. The w of 0 keeps translation out
  // of it, and its length cancels in the ratio.
  if (camera.m_projection != Perspective) {
    return slope(glm::vec3(inverse * glm::vec4(0.0f, 0.0f, -2.0f, 0.0f)));
  }
  glm::vec3 lo;
  glm::vec3 hi;
  marchBox(scene, lo, hi);
  const glm::vec3 eye(inverse * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // With the eye between the box's two planes on the layer axis, some rays can run parallel to the
  // layers and no finite bound exists. The negated form also returns here when the eye is not a
  // number.
  if (!(eye[layer] < lo[layer] || eye[layer] > hi[layer])) {
    return kNever;
  }
  // The move per slice is a ratio of two linear functions of the point the ray runs to,
  // the denominator of one sign over the box: its largest value is at a corner.
  float worst = 0.0f;
  // The low three bits of c choose the high or low side on x, y and z: c = 5 is (hi.x, lo.y,
  // hi.z).
  for (int c = 0; c < 8; ++c) {
    const glm::vec3 corner(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z);
    worst = std::max(worst, slope(corner - eye));
  }
  return worst;
}

// Keeps the present slices while they are within kMaxLayerSlope, otherwise looks for the axis with
// the smallest slope, and falls back to 3-D textures when none qualifies. A switch makes all
// maximum-intensity textures anew, so the rule for entering is stricter than the one for staying.
void
Image3Dv33::chooseMipLayout(const Camera& camera, const Scene& scene)
{
  const int current = m_mipAxes[2];
  if (m_mipSlices && layerSlope(camera, scene, current) <= kMaxLayerSlope) {
    return;
  }
  // Slices of another axis (or slices at all) only once they are clearly possible, so
  // a view near the limit does not lay the textures out anew at every turn.
  int best = -1;
  float bestSlope = 0.9f * kMaxLayerSlope;
  for (int layer = 0; layer < 3; ++layer) {
    // The current slice axis is skipped because it has just failed the wider limit above.
    if (!(m_mipSlices && layer == current) && mipSlicesPossible(layer)) {
      const float slope = layerSlope(camera, scene, layer);
      if (slope <= bestSlope) {
        best = layer;
        bestSlope = slope;
      }
    }
  }
  // Already in 3-D with no axis good enough: nothing changes, so the textures stay.
  if (best < 0 && !m_mipSlices) {
    return;
  }
  QElapsedTimer timer;
  timer.start();
  m_mipSlices = best >= 0;
  if (m_mipSlices) {
    // The two axes that are not layers keep their ascending order: best 0 gives {1, 2, 0}, best 1
    // gives {0, 2, 1} and best 2 gives {0, 1, 2}.
    m_mipAxes = { best == 0 ? 1 : 0, best == 2 ? 1 : 2, best };
  }
  remakeMipTextures();
  LOG_DEBUG << "Image3Dv33: maximum-intensity textures laid out "
            << (m_mipSlices ? "in slices of volume axis " + std::to_string(best) : std::string("in 3-D"))
            << " in " << timer.elapsed() << "ms";
}

// Rearranges host voxels into the staging buffer and copies that into an existing texture, whose
// dimensions must have been made with the same axes. The staging buffer is kept between calls and
// fits every layout, since a permutation leaves the voxel count unchanged; each call overwrites
// it.
void
Image3Dv33::upload(GLuint texture,
                   GLenum target,
                   const std::array<int, 3>& axes,
                   const uint8_t* rgb,
                   const uint8_t* alpha,
                   uint8_t alphaFill,
                   const char* what)
{
  QElapsedTimer timer;
  timer.start();
  const std::array<uint32_t, 3> size = sizesOf(*m_volume);
  if (!m_staging) {
    m_staging.reset(new (std::nothrow) uint8_t[voxelCount(*m_volume) * 4]);
  }
  if (!m_staging) {
    LOG_ERROR << "RenderGL: no memory to lay out the volume's texels; the texture is not updated";
    return;
  }
  toTexels(rgb, alpha, alphaFill, m_staging.get(), size, axes);
  // With a buffer bound to this target, GL would read the last argument of glTexSubImage3D as an
  // offset into it rather than as a host pointer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(target, texture);
  CheckGLError("Bind texture");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage3D(target,
                  0,
                  0,
                  0,
                  0,
                  static_cast<GLsizei>(size[size_t(axes[0])]),
                  static_cast<GLsizei>(size[size_t(axes[1])]),
                  static_cast<GLsizei>(size[size_t(axes[2])]),
                  GL_RGBA,
                  GL_UNSIGNED_BYTE,
                  m_staging.get());
  CheckGLError("Volume Texture create");
  glBindTexture(target, 0);
  LOG_DEBUG << "prepare fused 3d rgb texture in " << timer.elapsed() << "ms" << what;
}

void
Image3Dv33::chooseLayout(const Camera& camera, const Scene& scene)
{
  if (!m_usable) {
    return;
  }
  chooseMipLayout(camera, scene);
  // Per volume axis, in voxels per unit of world length: how far the rays advance along
  // it (the view direction) and how far a row of pixels spreads along it (the screen's
  // right). llvmpipe runs a row of neighbouring pixels together in one vector, so the
  // texels one sample of all of them reads are close in memory when the axis they spread
  // along is contiguous, and so are a ray's next samples when the axis it advances along
  // is. The axes go in the order of the advance plus half the spread: on the 512 x 512 x
  // 128 bench volume, at five views, that order was within 1 % of the fastest of the six
  // (process CPU per frame at 512^2), where the rays' advance alone was up to 6 % slower.
  const std::array<uint32_t, 3> size = sizesOf(*m_volume);
  const glm::vec3 extent = scene.boundingBox.max - scene.boundingBox.min;
  float score[3];
  for (int i = 0; i < 3; ++i) {
    const float perUnit = float(size[size_t(i)]) / extent[i];
    score[i] = std::fabs(camera.m_N[i] * perUnit) + 0.5f * std::fabs(camera.m_U[i] * perUnit);
    if (!std::isfinite(score[i])) {
      return;
    }
  }
  std::array<int, 3> axes{ 0, 1, 2 };
  std::stable_sort(axes.begin(), axes.end(), [&score](int a, int b) { return score[a] > score[b]; });
  // With some hysteresis, so views near a diagonal do not lay the texture out anew at
  // every turn: a new first axis only once it clearly leads the current one, a new
  // second one behind the same first likewise.
  if (axes == m_axes) {
    return;
  }
  const bool newFirst = axes[0] != m_axes[0] && score[m_axes[0]] < 0.75f * score[axes[0]];
  const bool newSecond = axes[0] == m_axes[0] && score[m_axes[1]] < 0.8f * score[axes[1]];
  if (!newFirst && !newSecond) {
    return;
  }
  QElapsedTimer timer;
  timer.start();
  m_axes = axes;
  m_texture = makeTexture();
  if (m_texture.id() == 0) {
    m_usable = false;
    return;
  }
  if (m_compositeValid) {
    upload(m_texture, GL_TEXTURE_3D, m_axes, m_fused.get(), nullptr, 255, "");
  }
  if (!m_mipSlices) {
    remakeMipTextures();
  }
  LOG_DEBUG << "Image3Dv33: volume axes " << axes[0] << ", " << axes[1] << ", " << axes[2] << " laid out in "
            << timer.elapsed() << "ms";
}

// Returns true when it fused anew and false when the texture already matches the scene. The inputs
// are stored only after the fuse and upload, together with the flag that makes them count.
bool
Image3Dv33::prepareComposite(const Scene& scene)
{
  const std::vector<glm::vec3> colors = fuseColors(scene);
  Inputs inputs = inputsFor(colors);
  if (m_compositeValid && inputs == m_compositeInputs) {
    return false;
  }
  QElapsedTimer timer;
  timer.start();
  m_volume->fuse(colors, m_fused.get());
  ++m_fuseCount;
  LOG_DEBUG << "fuse operation: " << timer.elapsed() << "ms";
  upload(m_texture, GL_TEXTURE_3D, m_axes, m_fused.get(), nullptr, 255, "");
  m_compositeInputs = std::move(inputs);
  m_compositeValid = true;
  return true;
}

// Builds each variant on first use and keeps it, indexed by slices and group count. No groups
// gives null, which render takes as nothing to draw.
GLBasicVolumeShader*
Image3Dv33::mipProgram(int groups, bool slices)
{
  if (groups <= 0 || groups > GLBasicVolumeShader::kMaxMipGroups) {
    return nullptr;
  }
  auto& p = m_mipPrograms[slices ? 1 : 0][size_t(groups)];
  if (!p) {
    p = std::make_unique<GLBasicVolumeShader>(groups, slices);
  }
  return p.get();
}

void
Image3Dv33::releaseMipTextures()
{
  m_mipTextures.clear();
  m_mipBuffers.clear();
  m_mipAlpha.clear();
  m_mipChannels.clear();
  m_mipValid = false;
}

// Packs the visible channels four to a texture, each component holding one channel's table value
// without its colour; the tints are applied at draw time. Returns true only when it fused.
// Existing textures and buffers are reused when the new channel set needs the same shape.
bool
Image3Dv33::prepareMaximumIntensity(const Scene& scene)
{
  const std::vector<glm::vec3> tints = fuseColors(scene);
  std::vector<int> channels;
  const int n = std::min<int>(Scene::MAX_CHANNELS, int(m_volume->sizeC()));
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  // One texture unit serves four channels: 8 units allow 32, and with 16 the cap of 11 groups
  // allows 44. Visible channels beyond that are left out in channel order.
  const int maxChannels = 4 * std::min(GLBasicVolumeShader::kMaxMipGroups, std::max(units, 1));
  for (int i = 0; i < n && int(channels.size()) < maxChannels; ++i) {
    if (!isBlack(tints[size_t(i)])) {
      channels.push_back(i);
    }
  }
  // The tints follow the scene every frame; only the channel set and tables need a fuse.
  m_mipTints.assign(channels.size(), glm::vec3(0.0f));
  for (size_t k = 0; k < channels.size(); ++k) {
    m_mipTints[k] = tints[size_t(channels[k])];
  }
  Inputs inputs;
  // The key holds channel numbers in place of colours, so changing a tint costs no fuse. A channel
  // that turns black or stops being black alters the list and therefore the key.
  for (int c : channels) {
    inputs.colors.emplace_back(float(c));
    inputs.luts.push_back(m_volume->channel(uint32_t(c))->lut);
  }
  if (m_mipValid && inputs == m_mipInputs) {
    return false;
  }
  // Four channels to a texture: the host keeps the first three of each as one fused
  // RGB volume and the fourth, if any, as the red of another.
  const size_t groups = (channels.size() + 3) / 4;
  const size_t voxels = voxelCount(*m_volume);
  const bool lastHasFourth = !channels.empty() && channels.size() % 4 == 0;
  const bool haveFourth = !m_mipAlpha.empty() && m_mipAlpha.back() != nullptr;
  // Only the group count and the presence of a fourth channel in the last group determine the
  // allocations. Going from 5 to 6 channels reuses everything; going from 7 to 8 needs an alpha
  // buffer, so the set is rebuilt.
  if (groups != m_mipTextures.size() || lastHasFourth != haveFourth) {
    releaseMipTextures();
    for (size_t g = 0; g < groups; ++g) {
      const bool fourth = 4 * g + 3 < channels.size();
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[voxels * 3]);
      std::unique_ptr<uint8_t[]> alpha(fourth ? new (std::nothrow) uint8_t[voxels * 3] : nullptr);
      // The texture is requested only once its host buffers exist. A failure ends the loop but
      // leaves the complete groups before it usable.
      GLTexture t = buffer && (alpha || !fourth) ? makeMipTexture() : GLTexture();
      if (t.id() == 0) {
        LOG_ERROR << "RenderGL: the maximum-intensity projection of " << channels.size()
                  << " channels does not fit; it shows the first " << 4 * g;
        break;
      }
      m_mipTextures.push_back(std::move(t));
      m_mipBuffers.push_back(std::move(buffer));
      m_mipAlpha.push_back(std::move(alpha));
    }
  }
  // Drops the channels whose group could not be allocated, so the fuse loop indexes only channels
  // that have a place: 10 channels with two groups become 8.
  channels.resize(std::min(channels.size(), 4 * m_mipTextures.size()));
  m_mipTints.resize(channels.size());
  QElapsedTimer timer;
  timer.start();
  // With visible channels {0, 2, 5, 7, 9}, group 0 takes 0, 2 and 5 as red, green and blue and 7
  // as alpha, and group 1 holds 9 in red alone.
  for (size_t g = 0; g < m_mipTextures.size(); ++g) {
    // Channel 4g + k alone in component k: the fuse then stores its table value there
    // (the fourth in the red of its own volume).
    std::vector<glm::vec3> unit(size_t(n), glm::vec3(0.0f));
    for (size_t k = 0; k < 3 && 4 * g + k < channels.size(); ++k) {
      unit[size_t(channels[4 * g + k])][int(k)] = 1.0f;
    }
    m_volume->fuse(unit, m_mipBuffers[g].get());
    if (m_mipAlpha[g]) {
      std::vector<glm::vec3> fourth(size_t(n), glm::vec3(0.0f));
      fourth[size_t(channels[4 * g + 3])].r = 1.0f;
      m_volume->fuse(fourth, m_mipAlpha[g].get());
    }
    uploadMip(g);
  }
  ++m_fuseCount;
  LOG_DEBUG << "fuse operation: " << timer.elapsed() << "ms";
  m_mipChannels = std::move(channels);
  m_mipInputs = std::move(inputs);
  m_mipValid = true;
  return true;
}

// Brings the textures for the given mode up to date; render must then be called with the same
// mode. The result tells whether a fuse took place.
bool
Image3Dv33::prepareTexture(const Scene& scene, RayMarchMode mode)
{
  if (!m_usable) {
    return false;
  }
  if (mode == RayMarchMode_MaxIntensity) {
    return prepareMaximumIntensity(scene);
  }
  // Leaving the projection: its textures are not kept beside the composite one.
  releaseMipTextures();
  return prepareComposite(scene);
}

// Draws with whatever the last prepareTexture left in the textures. It unbinds the program,
// textures and vertex array at the end, but leaves face culling enabled.
void
Image3Dv33::render(const Camera& camera,
                   const Scene& scene,
                   const RenderSettings& renderSettings,
                   float devicePixelRatio,
                   RayMarchMode mode)
{
  if (!m_usable || m_elementCount == 0) {
    return;
  }
  const glm::vec3 clipMin = scene.clipRegion.min - glm::vec3(0.5f);
  const glm::vec3 clipMax = scene.clipRegion.max - glm::vec3(0.5f);
  for (int i = 0; i < 3; ++i) {
    // An empty (or reversed, or undefined) clip region shows nothing; the slab test
    // would otherwise read a reversed one as the box between its planes.
    if (!(clipMin[i] < clipMax[i]) || !std::isfinite(clipMin[i]) || !std::isfinite(clipMax[i])) {
      return;
    }
  }
  const bool mip = mode == RayMarchMode_MaxIntensity;
  GLBasicVolumeShader* program = mip ? mipProgram(int(m_mipTextures.size()), m_mipSlices) : m_program.get();
  if (!program) {
    return; // nothing shown in the projection
  }
  program->bind();
  program->breakSteps = 512;
  program->gammaMin = 0.0f;
  program->gammaMax = 1.0f;
  program->gammaScale = 1.3657f;
  const float brightness = 2.0f - camera.m_exposure;
  program->brightness = std::isfinite(brightness) ? brightness : 1.0f;
  // The scale is a percentage, so 50 gives a density of 0.5. Zero, negative and non-finite values
  // all become 0.
  const double density = static_cast<double>(renderSettings.densityScale) / 100.0;
  program->density = std::isfinite(density) && density > 0.0 ? static_cast<float>(density) : 0.0f;
  program->maskAlpha = 1.0f;
  program->volumeSize =
    glm::vec3(float(m_volume->sizeX()), float(m_volume->sizeY()), float(m_volume->sizeZ()));
  glm::mat3 axes(0.0f);
  const std::array<int, 3>& layout = mip ? mipAxes() : m_axes;
  for (int k = 0; k < 3; ++k) {
    // glm indexes the column first, so this puts a 1 in row k of column layout[k], and texture
    // coordinate k takes volume coordinate layout[k]. The layout {2, 0, 1} turns (x, y, z) into
    // (z, x, y).
    axes[layout[size_t(k)]][k] = 1.0f;
  }
  program->textureAxes = axes;
  program->aabbClipMin = clipMin;
  program->aabbClipMax = clipMax;
  // The film size is multiplied to device pixels: 800 x 600 at a ratio of 2 gives 1600 x 1200.
  program->resolution = glm::vec2(static_cast<float>(camera.m_film.m_width) * devicePixelRatio,
                                  static_cast<float>(camera.m_film.m_height) * devicePixelRatio);
  program->isPerspective = camera.m_projection == Perspective ? 1.0f : 0.0f;
  program->orthoScale = camera.m_orthoScale;
  program->mipTints = m_mipTints;
  program->setShadingUniforms();

  if (!program->setTransformUniforms(camera, modelMatrix(scene))) {
    program->release();
    LOG_DEBUG << "Image3Dv33: the camera gives no finite view of the box; nothing drawn";
    return;
  }

  if (mip) {
    for (size_t g = 0; g < m_mipTextures.size(); ++g) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(g));
      glBindTexture(mipTarget(), m_mipTextures[g]);
    }
    CheckGLError("Bind texture");
  } else {
    glActiveTexture(GL_TEXTURE0);
    CheckGLError("Activate texture");
    glBindTexture(GL_TEXTURE_3D, m_texture);
    CheckGLError("Bind texture");
  }
  CheckGLError("Set image texture");

  // Back faces, never clipped by the near or far plane: every pixel whose ray meets the
  // box gets exactly one fragment, also with the eye inside the box (whose front faces
  // would be behind it). The projection turns y over, so these are the faces GL keeps
  // when it culls its back faces.
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glEnable(GL_DEPTH_CLAMP);

  glBindVertexArray(m_vertexArray);
  // GL reports a missing attribute as -1, which the cast would turn into a huge index; the clamp
  // makes it 0.
  const GLuint position = static_cast<GLuint>(std::max(program->positionAttribute(), 0));
  glEnableVertexAttribArray(position);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer);
  glDrawElements(GL_TRIANGLES, m_elementCount, GL_UNSIGNED_SHORT, nullptr);
  CheckGLError("Image3Dv33 draw elements");
  glDisableVertexAttribArray(position);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glDisable(GL_DEPTH_CLAMP);
  const size_t units = mip ? m_mipTextures.size() : 1;
  // Counting down leaves texture unit 0 active for later code. The test runs before the decrement,
  // so the unsigned index goes from units - 1 to 0 without wrapping inside the body.
  for (size_t g = units; g-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(g));
    glBindTexture(mip ? mipTarget() : GL_TEXTURE_3D, 0);
  }
  program->release();
}

// Needs the context current. The volume itself is kept, so setup can build everything again.
void
Image3Dv33::destroy()
{
  releaseMipTextures();
  m_texture.reset();
  m_elementBuffer.reset();
  m_vertexBuffer.reset();
  m_vertexArray.reset();
  m_program.reset();
  for (auto& variants : m_mipPrograms) {
    for (auto& p : variants) {
      p.reset();
    }
  }
  m_fused.reset();
  m_staging.reset();
  m_elementCount = 0;
  m_usable = false;
  m_compositeValid = false;
}

// Calls abandon on the GL handles where destroy resets them, and frees the host buffers. With
// m_usable false, prepareTexture and render return at once; setup clears the validity flags before
// the object is used again.
void
Image3Dv33::abandon()
{
  // The programs are Qt's, which defer their deletion to a current context of their
  // own share group.
  for (GLTexture& t : m_mipTextures) {
    t.abandon();
  }
  m_mipTextures.clear();
  m_mipBuffers.clear();
  m_mipAlpha.clear();
  m_texture.abandon();
  m_elementBuffer.abandon();
  m_vertexBuffer.abandon();
  m_vertexArray.abandon();
  m_fused.reset();
  m_staging.reset();
  m_elementCount = 0;
  m_usable = false;
}
