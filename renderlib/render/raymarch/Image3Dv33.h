#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLObject.h"

#include "renderlib/scene/RenderSettings.h"

#include <glm/glm.hpp>

#include <array>
#include <memory>
#include <vector>

class GLBasicVolumeShader;
class ImageXYZC;
class Scene;
struct Camera;

// The volume drawable of the single-pass renderer: the unit cube's geometry, the fused
// RGB volume (kept on the host and as an RGBA8 3-D texture), the textures of the
// maximum-intensity projection and the programs that march through them.
//
// The volume is fused again only when what the fuse reads has changed since the last
// fuse (the channels' colours, which channels are shown, their lookup tables): a frame
// that only moves the camera draws with the textures it has.
//
// A volume that no 3-D texture of this context can hold (a side above
// GL_MAX_3D_TEXTURE_SIZE, or memory that cannot be had) is refused once with an error in
// the log; the drawable then draws nothing.
//
// Contract: owned by one RenderGL and used on its thread, with the renderer's context
// current for every call from setup() on; destroy() (or the destructor, with the same
// context current) releases the GL objects. The volume is shared, never changed.
class Image3Dv33
{
public:
  // Takes a reference to the volume. No GL call.
  explicit Image3Dv33(std::shared_ptr<ImageXYZC> volume);
  virtual ~Image3Dv33();

  Image3Dv33(const Image3Dv33&) = delete;
  Image3Dv33& operator=(const Image3Dv33&) = delete;

  // Builds the cube geometry (8 vertices, 36 indices); the ranges are not used.
  virtual void create(const glm::vec2& xRange = glm::vec2(0.0f), const glm::vec2& yRange = glm::vec2(0.0f));

  // Checks the volume against the context's limits, allocates the fused buffer and the
  // texture, builds the cube and the composite program. False (logged) when the volume
  // is refused.
  bool setup();
  bool usable() const { return m_usable; }

  // Lays the textures out for the camera: the composite texture's axes, first the one
  // contiguous in memory, in the order of the voxels the camera's rays advance along each
  // plus half of those a row of pixels spreads along it (with some hysteresis, so views
  // near a diagonal do not flip it: see chooseLayout); the
  // maximum-intensity textures become 2-D arrays whose layers are the slices of an axis
  // along which the projection can be sampled layer by layer (see layerSlope), and stay
  // so while it can; otherwise they follow the composite texture's layout. A change
  // re-uploads what the textures hold from the kept host copies; it never fuses.
  void chooseLayout(const Camera& camera, const Scene& scene);
  // Volume axis stored along each texture axis.
  const std::array<int, 3>& layout() const { return m_axes; }
  // Whether the maximum-intensity textures are layered and the projection samples them
  // layer by layer, and their layout (volume axes of s, t and the layers, or of the
  // 3-D textures' axes).
  bool mipSlices() const { return m_mipSlices; }
  const std::array<int, 3>& mipAxes() const { return m_mipSlices ? m_mipAxes : m_axes; }

  // The largest move per layer step (layerSlope) with which the projection samples
  // layer by layer.
  static constexpr float kMaxLayerSlope = 1.5f;

  // For the camera's rays through the clip box (within the textures), the largest move,
  // in voxels along either other axis, from one slice of volume axis `layer` to the
  // next; infinite when some ray runs along those slices (or the eye lies between the
  // box's first and last of them).
  float layerSlope(const Camera& camera, const Scene& scene, int layer) const;

  // Fuses and uploads what the mode shows, unless it is what the textures already
  // hold. True when it fused.
  bool prepareTexture(const Scene& scene, RayMarchMode mode);

  // Draws the cube with the current textures into the bound framebuffer and viewport.
  // Nothing is drawn for a refused volume, an empty clip region or a camera whose
  // matrices are not finite.
  void render(const Camera& camera,
              const Scene& scene,
              const RenderSettings& renderSettings,
              float devicePixelRatio,
              RayMarchMode mode);

  // Releases every GL object (context current). The drawable is then unusable.
  void destroy();
  // Forgets the GL names without a GL call (context gone or not current).
  void abandon();

  const std::shared_ptr<ImageXYZC>& volume() const { return m_volume; }
  // Number of fuses so far (composite volume or maximum-intensity textures).
  int fuseCount() const { return m_fuseCount; }
  // The composite fused RGB volume (sizeX * sizeY * sizeZ * 3 bytes, x fastest).
  const uint8_t* fusedBuffer() const { return m_fused.get(); }
  GLuint volumeTexture() const { return m_texture.id(); }

  // The 32 tints the composite fuse uses: diffuse x opacity of each shown channel,
  // black for the others.
  static std::vector<glm::vec3> fuseColors(const Scene& scene);

private:
  struct Inputs
  {
    std::vector<glm::vec3> colors;
    std::vector<std::vector<float>> luts;
    bool operator==(const Inputs& o) const { return colors == o.colors && luts == o.luts; }
  };
  Inputs inputsFor(const std::vector<glm::vec3>& colors) const;
  GLTexture makeTexture() const;
  GLTexture makeMipTexture() const;
  GLenum mipTarget() const { return m_mipSlices ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D; }
  // New maximum-intensity textures in the current layout, filled from the host copies.
  void remakeMipTextures();
  // Lays rgb (and alpha's first components, or alphaFill) out as texels and uploads them.
  void upload(GLuint texture,
              GLenum target,
              const std::array<int, 3>& axes,
              const uint8_t* rgb,
              const uint8_t* alpha,
              uint8_t alphaFill,
              const char* what);
  void uploadMip(size_t g);
  // Whether the maximum-intensity textures can hold volume axis `layer` as layers, and
  // whether they can then be sampled layer by layer at all (128 to 512 slices).
  bool mipLayersFit(int layer) const;
  bool mipSlicesPossible(int layer) const;
  void chooseMipLayout(const Camera& camera, const Scene& scene);
  bool prepareComposite(const Scene& scene);
  bool prepareMaximumIntensity(const Scene& scene);
  GLBasicVolumeShader* mipProgram(int groups, bool slices);
  void releaseMipTextures();

  std::shared_ptr<ImageXYZC> m_volume;
  GLVertexArray m_vertexArray;
  GLBuffer m_vertexBuffer;
  GLBuffer m_elementBuffer;
  int m_elementCount = 0;
  GLTexture m_texture;
  std::unique_ptr<GLBasicVolumeShader> m_program;
  std::unique_ptr<uint8_t[]> m_fused;
  // The texels of the last upload: RGBA, in the texture layout.
  std::unique_ptr<uint8_t[]> m_staging;
  std::array<int, 3> m_axes{ 0, 1, 2 };
  bool m_usable = false;
  bool m_refusalLogged = false;
  int m_fuseCount = 0;

  // What the composite texture holds (valid while m_compositeValid).
  Inputs m_compositeInputs;
  bool m_compositeValid = false;

  // Maximum-intensity projection: the shown channels four to a texture and their
  // tints. Host copies per texture: the first three channels fused as RGB, the fourth
  // (null without one) as the red of another.
  std::vector<GLTexture> m_mipTextures;
  std::vector<std::unique_ptr<uint8_t[]>> m_mipBuffers;
  std::vector<std::unique_ptr<uint8_t[]>> m_mipAlpha;
  std::vector<int> m_mipChannels;
  Inputs m_mipInputs;
  bool m_mipValid = false;
  std::vector<glm::vec3> m_mipTints;
  std::array<int, 3> m_mipAxes{ 0, 1, 2 };
  bool m_mipSlices = false;
  GLint m_maxLayers = 0;
  GLint m_max2d = 0;
  // Indexed by [slices][groups].
  std::array<std::array<std::unique_ptr<GLBasicVolumeShader>, 12>, 2> m_mipPrograms;
};
