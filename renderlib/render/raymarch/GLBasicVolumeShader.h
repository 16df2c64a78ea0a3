#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

#include <array>
#include <string>
#include <vector>

struct Camera;

// The single-pass ray-march program: the unit cube is rasterised and every covered pixel
// marches through the volume texture on texture unit 0 ("textureAtlas"). Two forms: the
// composite march over the fused RGB volume, and (mipGroups > 0) the maximum-intensity
// projection over mipGroups textures of four channels each on units 0..mipGroups-1:
// 2-D arrays sampled layer by layer (slices), or 3-D textures sampled anywhere along
// the ray.
//
// The scalar and vector uniforms are cached in the public members below and uploaded
// together by setShadingUniforms; the matrices by setTransformUniforms.
//
// Create, use and delete with the same context current.
class GLBasicVolumeShader : public GLProgram
{
public:
  // The most textures (of four channels) the maximum-intensity form samples.
  static constexpr int kMaxMipGroups = 11;

  // mipGroups 0 builds the composite march; 1..kMaxMipGroups the maximum-intensity one,
  // which with slices takes one sample on each layer the ray crosses (for views where a
  // layer step moves at most Image3Dv33::kMaxLayerSlope voxels along the other axes),
  // else samples spread evenly over the crossing.
  explicit GLBasicVolumeShader(int mipGroups = 0, bool slices = false);
  ~GLBasicVolumeShader() override;

  // Entries of the composite march's optical-depth table ("gOpticalDepth"), at the
  // brightest components i / 255 (every level of the 8-bit volume).
  static constexpr int kOpticalDepthEntries = 256;
  // -log2(1 - density * xi^gammaScale) at each entry, xi the component between gammaMin
  // and gammaMax clamped to [0, 1]; the depth of an opaque sample is capped at 64.
  static std::array<float, kOpticalDepthEntries> opticalDepthTable(float gammaMin,
                                                                   float gammaMax,
                                                                   float gammaScale,
                                                                   float density);

  // The fragment stage's defines for that form.
  static std::vector<std::string> fragmentDefines(int mipGroups, bool slices = false);

  int mipGroups() const { return m_mipGroups; }
  bool slices() const { return m_slices; }
  int positionAttribute() const { return m_attrPosition; }

  // Uploads the cached values below (and the texture units). Program bound.
  void setShadingUniforms();
  // View from the camera's eye and frame, projection from its field of view (or
  // orthographic scale), near and far planes and film aspect, turned over in y for a
  // render target whose row 0 is the top of the view; model maps the cube onto the
  // volume's box. Program bound. False, with nothing uploaded, when the matrices are
  // not finite or view x model cannot be inverted: nothing can be drawn with them.
  bool setTransformUniforms(const Camera& camera, const glm::mat4& model);

  // The view, and the projection before the turn over in y.
  static glm::mat4 viewMatrix(const Camera& camera);
  static glm::mat4 projectionMatrix(const Camera& camera);

  int breakSteps = 512;
  float gammaMin = 0.0f;
  float gammaMax = 1.0f;
  float gammaScale = 1.3657f;
  float brightness = 1.0f;
  float density = 1.0f;
  glm::vec3 aabbClipMin{ -0.5f };
  glm::vec3 aabbClipMax{ 0.5f };
  glm::vec2 resolution{ 1.0f };
  float isPerspective = 1.0f;
  float orthoScale = 0.5f;
  float maskAlpha = 1.0f;
  // Voxels along x, y and z ("gVolumeSize"): the march takes one sample per voxel.
  glm::vec3 volumeSize{ 1.0f };
  // Texture coordinates from volume coordinates ("gTextureAxes"), a permutation.
  glm::mat3 textureAxes{ 1.0f };
  // Tint of each channel of the maximum-intensity textures, four per texture.
  std::vector<glm::vec3> mipTints;

private:
  GLShader* m_vshader;
  GLShader* m_fshader;
  int m_mipGroups;
  bool m_slices;

  int m_attrPosition;
  int m_modelViewMatrix;
  int m_projectionMatrix;
  int m_inverseModelViewMatrix;
  int m_textureAtlas;
  int m_textureAtlasMask;
  int m_dataRangeMin;
  int m_dataRangeMax;
  int m_breakSteps;
  int m_gammaMin;
  int m_gammaMax;
  int m_gammaScale;
  int m_brightness;
  int m_density;
  int m_aabbClipMin;
  int m_aabbClipMax;
  int m_resolution;
  int m_isPerspective;
  int m_orthoScale;
  int m_maskAlpha;
  int m_volumeSize;
  int m_opticalDepth;
  int m_textureAxes;
  std::vector<int> m_mipTextures;
  int m_mipTint;
};
