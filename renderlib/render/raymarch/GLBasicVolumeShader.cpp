/*
 * Builds a GL program that draws a volume by marching through a box, and turns shading fields and
 * a camera into its uniforms. The constructor compiles the shaders with defines picked from the
 * MIP settings and looks up the uniform locations once. setShadingUniforms and
 * setTransformUniforms then write through those locations with glUniform calls, which act on the
 * current program, so it must be bound first. The camera matrices are worked out by helpers and
 * checked for finite values before any of them is sent.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/GLBasicVolumeShader.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/shaders/ShaderSources.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

bool
isFinite(const glm::mat4& m)
{
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) {
        return false;
      }
    }
  }
  return true;
}

} // namespace

// Zero or fewer groups gives no defines, and slices is then ignored. Otherwise the count is capped
// at kMaxMipGroups, the same cap the constructor puts on m_mipGroups, so the shader and the
// uniform loops agree on the number of groups.
std::vector<std::string>
GLBasicVolumeShader::fragmentDefines(int mipGroups, bool slices)
{
  if (mipGroups <= 0) {
    return {};
  }
  std::vector<std::string> defines{ "MIP_GROUPS " + std::to_string(std::min(mipGroups, kMaxMipGroups)) };
  if (slices) {
    defines.push_back("MIP_SLICES");
  }
  return defines;
}

// Tabulates -log2(1 - y), where y is the gamma-mapped opacity times density for intensities evenly
// spaced over 0 to 1. With gamma 0 to 1, scale 1 and density 0.5, the last entry has y = 0.5 and
// depth 1; y = 0.75 would give depth 2.
std::array<float, GLBasicVolumeShader::kOpticalDepthEntries>
GLBasicVolumeShader::opticalDepthTable(float gammaMin, float gammaMax, float gammaScale, float density)
{
  // The depth of a sample opaque on its own: its opacity rounds to 1 at any step.
  constexpr float kOpaqueDepth = 64.0f;
  std::array<float, kOpticalDepthEntries> table{};
  const float range = gammaMax - gammaMin;
  for (int i = 0; i < kOpticalDepthEntries; ++i) {
    const float x = float(i) / float(kOpticalDepthEntries - 1);
    // Equal gamma limits would divide by zero, so the ramp becomes a step: with both at 0.5,
    // entries from 0.5 up get 1 and the rest 0.
    float xi = range != 0.0f ? (x - gammaMin) / range : (x >= gammaMin ? 1.0f : 0.0f);
    xi = std::isnan(xi) ? 0.0f : std::min(1.0f, std::max(0.0f, xi));
    // A gammaScale of 0 makes every entry 1, even below gammaMin, since pow(0, 0) is 1. A negative
    // scale gives infinity at 0, which the clamp below brings to 1.
    float a = std::pow(xi, gammaScale);
    a = std::isnan(a) ? 0.0f : std::min(1.0f, std::max(0.0f, a));
    float y = a * density;
    y = std::isnan(y) ? 0.0f : std::min(1.0f, std::max(0.0f, y));
    const float depth = y >= 1.0f ? kOpaqueDepth : -std::log2(1.0f - y);
    table[size_t(i)] = std::min(depth, kOpaqueDepth);
  }
  return table;
}

// m_slices is computed from m_mipGroups, and members are initialised in declaration order, so the
// class must declare m_mipGroups first.
GLBasicVolumeShader::GLBasicVolumeShader(int mipGroups, bool slices)
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
  , m_mipGroups(std::max(0, std::min(mipGroups, kMaxMipGroups)))
  , m_slices(m_mipGroups > 0 && slices)
{
  buildShaderProgram(*this,
                     *m_vshader,
                     shaders::kBasicVolumeVert,
                     *m_fshader,
                     shaders::kBasicVolumeFrag,
                     "GLBasicVolumeShader",
                     fragmentDefines(m_mipGroups, m_slices));

  m_attrPosition = attributeLocation("position");
  if (m_attrPosition == -1) {
    LOG_ERROR << "GLBasicVolumeShader: Failed to bind coordinates";
  }
  // A uniform the linked program does not use has location -1, and glUniform calls ignore that
  // location, so the setters need no check for each variant.
  m_modelViewMatrix = uniformLocation("modelViewMatrix");
  m_projectionMatrix = uniformLocation("projectionMatrix");
  m_inverseModelViewMatrix = uniformLocation("inverseModelViewMatrix");
  m_textureAtlas = uniformLocation("textureAtlas");
  m_textureAtlasMask = uniformLocation("textureAtlasMask");
  m_dataRangeMin = uniformLocation("dataRangeMin");
  m_dataRangeMax = uniformLocation("dataRangeMax");
  m_breakSteps = uniformLocation("BREAK_STEPS");
  m_gammaMin = uniformLocation("GAMMA_MIN");
  m_gammaMax = uniformLocation("GAMMA_MAX");
  m_gammaScale = uniformLocation("GAMMA_SCALE");
  m_brightness = uniformLocation("BRIGHTNESS");
  m_density = uniformLocation("DENSITY");
  m_aabbClipMin = uniformLocation("AABB_CLIP_MIN");
  m_aabbClipMax = uniformLocation("AABB_CLIP_MAX");
  m_resolution = uniformLocation("iResolution");
  m_isPerspective = uniformLocation("isPerspective");
  m_orthoScale = uniformLocation("orthoScale");
  m_maskAlpha = uniformLocation("maskAlpha");
  m_volumeSize = uniformLocation("gVolumeSize");
  m_opticalDepth = uniformLocation("gOpticalDepth");
  m_textureAxes = uniformLocation("gTextureAxes");
  for (int g = 0; g < m_mipGroups; ++g) {
    m_mipTextures.push_back(uniformLocation(("mipTexture" + std::to_string(g)).c_str()));
  }
  m_mipTint = uniformLocation("mipTint");
}

GLBasicVolumeShader::~GLBasicVolumeShader() = default;

void
GLBasicVolumeShader::setShadingUniforms()
{
  glUniform1i(m_breakSteps, breakSteps);
  glUniform1f(m_gammaMin, gammaMin);
  glUniform1f(m_gammaMax, gammaMax);
  glUniform1f(m_gammaScale, gammaScale);
  glUniform1f(m_brightness, brightness);
  glUniform1f(m_density, density);
  glUniform3fv(m_aabbClipMin, 1, glm::value_ptr(aabbClipMin));
  glUniform3fv(m_aabbClipMax, 1, glm::value_ptr(aabbClipMax));
  glUniform2fv(m_resolution, 1, glm::value_ptr(resolution));
  glUniform1f(m_isPerspective, isPerspective);
  glUniform1f(m_orthoScale, orthoScale);
  glUniform1f(m_maskAlpha, maskAlpha);
  glUniform3fv(m_volumeSize, 1, glm::value_ptr(volumeSize));
  glUniformMatrix3fv(m_textureAxes, 1, GL_FALSE, glm::value_ptr(textureAxes));
  // The table costs a pow and a log2 per entry on each call, so it is built only when the program
  // has the uniform.
  if (m_opticalDepth != -1) {
    const std::array<float, kOpticalDepthEntries> depth =
      opticalDepthTable(gammaMin, gammaMax, gammaScale, density);
    glUniform1fv(m_opticalDepth, kOpticalDepthEntries, depth.data());
  }
  glUniform1i(m_textureAtlas, 0);
  // Samplers hold texture unit numbers. Group g reads unit g, so group 0 shares unit 0 with
  // textureAtlas, and textures must be bound in that order.
  for (size_t g = 0; g < m_mipTextures.size(); ++g) {
    glUniform1i(m_mipTextures[g], static_cast<GLint>(g));
  }
  if (m_mipGroups > 0) {
    // Four tints per group: with 2 groups, 5 given tints fill the first 5 of 8 slots and the rest
    // stay black. Surplus tints are dropped.
    std::vector<glm::vec3> tints(size_t(m_mipGroups) * 4, glm::vec3(0.0f));
    std::copy_n(mipTints.begin(), std::min(mipTints.size(), tints.size()), tints.begin());
    glUniform3fv(m_mipTint, static_cast<GLsizei>(tints.size()), glm::value_ptr(tints[0]));
  }
}

glm::mat4
GLBasicVolumeShader::viewMatrix(const Camera& camera)
{
  // The right-handed look-at matrix from eye, target and up. With the eye on the target,
  // or up along the view, that matrix does not exist; the frame Camera::Update keeps
  // valid in those cases gives the same matrix for usable input and a rotation always.
  const glm::vec3 ahead = camera.m_target - camera.m_from;
  const glm::vec3 side = glm::cross(ahead, camera.m_up);
  // isnormal rejects zero, infinite and NaN lengths. The last test needs the sine of the angle
  // between view and up to exceed 0.001, whatever the vectors' lengths.
  if (std::isnormal(glm::dot(ahead, ahead)) && std::isnormal(glm::dot(side, side)) &&
      glm::dot(side, side) > 1e-6f * glm::dot(ahead, ahead) * glm::dot(camera.m_up, camera.m_up)) {
    const glm::mat4 m = glm::lookAt(camera.m_from, camera.m_target, camera.m_up);
    if (isFinite(m)) {
      return m;
    }
  }
  const glm::vec3 s = camera.m_U;
  const glm::vec3 u = camera.m_V;
  const glm::vec3 f = camera.m_N;
  glm::mat4 view(1.0f);
  view[0][0] = s.x;
  view[1][0] = s.y;
  view[2][0] = s.z;
  view[0][1] = u.x;
  view[1][1] = u.y;
  view[2][1] = u.z;
  view[0][2] = -f.x;
  view[1][2] = -f.y;
  view[2][2] = -f.z;
  // Moves the eye to the origin after the rotation. With the eye at (0, 0, 5) looking along -z,
  // the world origin lands at z = -5, in front of the camera.
  view[3][0] = -glm::dot(s, camera.m_from);
  view[3][1] = -glm::dot(u, camera.m_from);
  view[3][2] = glm::dot(f, camera.m_from);
  return view;
}

glm::mat4
GLBasicVolumeShader::projectionMatrix(const Camera& camera)
{
  const float n = camera.m_near;
  const float f = camera.m_far;
  const float a = static_cast<float>(camera.m_film.m_width) / static_cast<float>(camera.m_film.m_height);
  glm::mat4 p(0.0f);
  if (camera.m_projection == Orthographic) {
    const float scale = camera.m_orthoScale;
    // As glm::ortho(-a * scale, a * scale, -scale, scale, n, f).
    p[0][0] = 1.0f / (a * scale);
    p[1][1] = 1.0f / scale;
    // Equal near and far planes make this infinite, which setTransformUniforms refuses.
    p[2][2] = -2.0f / (f - n);
    p[3][2] = -(f + n) / (f - n);
    p[3][3] = 1.0f;
  } else {
    // As glm::perspective(fov, a, n, f).
    const float halfFov =
      static_cast<float>(static_cast<double>(camera.m_fieldOfView) * 3.14159265358979323846 / 180.0 * 0.5);
    // The field of view is vertical; width follows from the aspect ratio. 60 degrees gives a
    // cotangent of about 1.73.
    const float cot = 1.0f / std::tan(halfFov);
    p[0][0] = cot / a;
    p[1][1] = cot;
    p[2][2] = -(f + n) / (f - n);
    // Makes w = -z, the distance ahead of the eye. With n = 1 and f = 3, z = -1 maps to -1 / 1 =
    // -1 and z = -3 to 3 / 3 = 1.
    p[2][3] = -1.0f;
    p[3][2] = -2.0f * f * n / (f - n);
  }
  return p;
}

bool
GLBasicVolumeShader::setTransformUniforms(const Camera& camera, const glm::mat4& model)
{
  // Row 0 of every render target is the top of the view (the display pass shows it
  // upright), so clip-space y is turned over. That also turns the cube's winding: its
  // back faces, which the march is drawn from, are the ones GL now sees as front faces.
  const glm::mat4 projection =
    glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, 1.0f)) * projectionMatrix(camera);
  const glm::mat4 modelView = viewMatrix(camera) * model;
  const glm::mat4 inverse = glm::inverse(modelView);
  // All three are checked before the first upload, so on false the program keeps its previous
  // matrices as a matching set. A model matrix scaled to zero on one axis ends here, having no
  // inverse.
  if (!isFinite(projection) || !isFinite(modelView) || !isFinite(inverse)) {
    return false;
  }
  glUniformMatrix4fv(m_projectionMatrix, 1, GL_FALSE, glm::value_ptr(projection));
  glUniformMatrix4fv(m_modelViewMatrix, 1, GL_FALSE, glm::value_ptr(modelView));
  glUniformMatrix4fv(m_inverseModelViewMatrix, 1, GL_FALSE, glm::value_ptr(inverse));
  return true;
}
