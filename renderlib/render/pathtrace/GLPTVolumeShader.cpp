#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/PathTraceSource.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace {
// Non-finite or out-of-range settings (reachable through commands) become the
// nearest value that keeps every sample finite.
float
finiteOr(float v, float fallback)
{
  return std::isfinite(v) ? v : fallback;
}

// Colours and per-channel factors: NaN becomes 0 and magnitudes stay far from
// overflow through the shader's sums and products.
constexpr float kMaxMagnitude = 1e10f;

float
bounded(float v)
{
  return std::isnan(v) ? 0.0f : std::max(-kMaxMagnitude, std::min(kMaxMagnitude, v));
}

glm::vec3
bounded(const glm::vec3& v)
{
  return glm::vec3(bounded(v.x), bounded(v.y), bounded(v.z));
}
} // namespace

namespace {
std::atomic<bool> g_dropNonFiniteSamples{ true };
std::atomic<bool> g_tablesFromTextures{ false };
std::atomic<bool> g_shadowsMarchedFromLight{ false };
std::atomic<bool> g_everyStepMarched{ false };
} // namespace

void
GLPTVolumeShader::setDropNonFiniteSamples(bool on)
{
  g_dropNonFiniteSamples = on;
}

void
GLPTVolumeShader::setTablesFromTextures(bool on)
{
  g_tablesFromTextures = on;
}

void
GLPTVolumeShader::setShadowsMarchedFromLight(bool on)
{
  g_shadowsMarchedFromLight = on;
}

void
GLPTVolumeShader::setEveryStepMarched(bool on)
{
  g_everyStepMarched = on;
}

std::string
GLPTVolumeShader::fragmentSource()
{
  std::string src = std::string(kPathTraceFragmentPart1) + kPathTraceFragmentPart2 + kPathTraceFragmentPart3 +
                    kPathTraceFragmentPart4;
  if (!g_dropNonFiniteSamples) {
    // After the #version line, which must stay first.
    src.insert(src.find('\n') + 1, "#define KEEP_NONFINITE_SAMPLES\n");
  }
  if (g_shadowsMarchedFromLight) {
    src.insert(src.find('\n') + 1, "#define SHADOW_MARCH_FROM_LIGHT\n");
  }
  if (g_everyStepMarched) {
    src.insert(src.find('\n') + 1, "#define MARCH_EVERY_STEP\n");
  }
  if (g_tablesFromTextures) {
    src.insert(src.find('\n') + 1, "#define LUT_FROM_TEXTURES\n");
  }
  return src;
}

GLPTVolumeShader::GLPTVolumeShader()
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
{
  buildShaderProgram(
    *this, *m_vshader, kFullScreenQuadVertexSource, *m_fshader, fragmentSource(), "GLPTVolumeShader");

  m_volumeTexture = uniformLocation("volumeTexture");
  m_previousTexture = uniformLocation("tPreviousTexture");
  m_sampleCounter = uniformLocation("uSampleCounter");
  m_frameCounter = uniformLocation("uFrameCounter");
  m_resolution = uniformLocation("uResolution");
  m_clippedAaBbMin = uniformLocation("gClippedAaBbMin");
  m_clippedAaBbMax = uniformLocation("gClippedAaBbMax");
  m_densityScale = uniformLocation("gDensityScale");
  m_stepSize = uniformLocation("gStepSize");
  m_stepSizeShadow = uniformLocation("gStepSizeShadow");
  m_minStepSize = uniformLocation("gMinStepSize");
  m_maxValueOpacity = uniformLocation("gMaxValueOpacity");
  m_invAaBbSize = uniformLocation("gInvAaBbSize");
  m_nChannels = uniformLocation("g_nChannels");
  m_shadingType = uniformLocation("gShadingType");
  m_gradientDeltaX = uniformLocation("gGradientDeltaX");
  m_gradientDeltaY = uniformLocation("gGradientDeltaY");
  m_gradientDeltaZ = uniformLocation("gGradientDeltaZ");
  m_invGradientDelta = uniformLocation("gInvGradientDelta");
  m_gradientFactor = uniformLocation("gGradientFactor");

  m_cameraFrom = uniformLocation("gCamera.m_from");
  m_cameraU = uniformLocation("gCamera.m_U");
  m_cameraV = uniformLocation("gCamera.m_V");
  m_cameraN = uniformLocation("gCamera.m_N");
  m_cameraScreen = uniformLocation("gCamera.m_screen");
  m_cameraInvScreen = uniformLocation("gCamera.m_invScreen");
  m_cameraFocalDistance = uniformLocation("gCamera.m_focalDistance");
  m_cameraApertureSize = uniformLocation("gCamera.m_apertureSize");
  m_cameraIsPerspective = uniformLocation("gCamera.m_isPerspective");

  for (int i = 0; i < 2; ++i) {
    const std::string p = "gLights[" + std::to_string(i) + "].";
    auto loc = [&](const char* field) { return uniformLocation((p + field).c_str()); };
    LightLocations& l = m_lights[i];
    l.theta = loc("m_theta");
    l.phi = loc("m_phi");
    l.width = loc("m_width");
    l.halfWidth = loc("m_halfWidth");
    l.height = loc("m_height");
    l.halfHeight = loc("m_halfHeight");
    l.distance = loc("m_distance");
    l.skyRadius = loc("m_skyRadius");
    l.P = loc("m_P");
    l.target = loc("m_target");
    l.N = loc("m_N");
    l.U = loc("m_U");
    l.V = loc("m_V");
    l.area = loc("m_area");
    l.areaPdf = loc("m_areaPdf");
    l.color = loc("m_color");
    l.colorTop = loc("m_colorTop");
    l.colorMiddle = loc("m_colorMiddle");
    l.colorBottom = loc("m_colorBottom");
    l.T = loc("m_T");
  }

  for (int k = 0; k < 4; ++k) {
    const std::string idx = "[" + std::to_string(k) + "]";
    m_lutTexture[k] = uniformLocation(("g_lutTexture" + idx).c_str());
    m_emissive[k] = uniformLocation(("g_emissive" + idx).c_str());
    m_diffuse[k] = uniformLocation(("g_diffuse" + idx).c_str());
    m_specular[k] = uniformLocation(("g_specular" + idx).c_str());
  }
  m_intensityMax = uniformLocation("g_intensityMax");
  m_intensityMin = uniformLocation("g_intensityMin");
  m_opacity = uniformLocation("g_opacity");
  m_roughness = uniformLocation("g_roughness");
  m_showLights = uniformLocation("uShowLights");
  m_lutTable = uniformLocation("gLutTable");
}

GLPTVolumeShader::~GLPTVolumeShader() = default;

void
GLPTVolumeShader::setShadingUniforms(const Scene* scene,
                                     const Camera& camera,
                                     const glm::vec3& clippedMin,
                                     const glm::vec3& clippedMax,
                                     const RenderSettings& renderSettings,
                                     int sampleCounter,
                                     int passCounter,
                                     int width,
                                     int height,
                                     const ImageGpu& imggpu,
                                     GLuint accumulationTexture)
{
  CheckGLError("before pathtrace shader uniform binding");

  glUniform1i(m_volumeTexture, 0);
  CheckGLError("post vol textures");
  glActiveTexture(GL_TEXTURE0);
  CheckGLError("post vol textures");
  glBindTexture(GL_TEXTURE_2D, 0);
  CheckGLError("post vol textures");
  glBindTexture(GL_TEXTURE_3D, imggpu.volumeTexture);
  CheckGLError("post vol textures");

  glUniform1i(m_previousTexture, 1);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, accumulationTexture);
  CheckGLError("post accum textures");

  glUniform1f(m_sampleCounter, static_cast<float>(sampleCounter));
  glUniform1f(m_frameCounter, static_cast<float>(passCounter + 1));
  glUniform2f(m_resolution, static_cast<float>(width), static_cast<float>(height));
  glUniform3fv(m_clippedAaBbMax, 1, glm::value_ptr(clippedMax));
  glUniform3fv(m_clippedAaBbMin, 1, glm::value_ptr(clippedMin));

  // Values reachable through commands can be anything; each becomes one that
  // keeps every sample finite and every march bounded.
  const float gradientDelta =
    (std::isfinite(renderSettings.gradientDelta) && renderSettings.gradientDelta > 0.0f)
      ? renderSettings.gradientDelta
      : 1.0f;
  const float density = std::max(finiteOr(renderSettings.densityScale, 0.0f), 0.0f);
  const float minStep = kMinStepVoxels * gradientDelta;
  const float step = std::max(finiteOr(renderSettings.primaryStepSize, 0.0f) * gradientDelta, minStep);
  const float stepShadow =
    std::max(finiteOr(renderSettings.secondaryStepSize, 0.0f) * gradientDelta, minStep);
  glUniform1f(m_densityScale, density);
  glUniform1f(m_stepSize, step);
  glUniform1f(m_stepSizeShadow, stepShadow);
  glUniform1f(m_minStepSize, minStep);

  const glm::vec3 boxSize = scene ? scene->boundingBox.max - scene->boundingBox.min : glm::vec3(1.0f);
  glm::vec3 invBox(0.0f);
  for (int i = 0; i < 3; ++i) {
    invBox[i] = (boxSize[i] > 0.0f && std::isfinite(boxSize[i])) ? 1.0f / boxSize[i] : 0.0f;
  }
  glUniform3fv(m_invAaBbSize, 1, glm::value_ptr(invBox));
  glUniform1i(m_shadingType, renderSettings.shadingType);
  glUniform3f(m_gradientDeltaX, gradientDelta, 0.0f, 0.0f);
  glUniform3f(m_gradientDeltaY, 0.0f, gradientDelta, 0.0f);
  glUniform3f(m_gradientDeltaZ, 0.0f, 0.0f, gradientDelta);
  glUniform1f(m_invGradientDelta, 1.0f / gradientDelta);
  glUniform1f(m_gradientFactor, std::max(finiteOr(renderSettings.gradientFactor, 0.0f), 0.0f));

  glUniform3fv(m_cameraFrom, 1, glm::value_ptr(camera.m_from));
  glUniform3fv(m_cameraU, 1, glm::value_ptr(camera.m_U));
  glUniform3fv(m_cameraV, 1, glm::value_ptr(camera.m_V));
  glUniform3fv(m_cameraN, 1, glm::value_ptr(camera.m_N));
  glUniform4fv(m_cameraScreen, 1, glm::value_ptr(camera.m_film.m_screen));
  glUniform2fv(m_cameraInvScreen, 1, glm::value_ptr(camera.m_film.m_invScreen));
  glUniform1f(m_cameraFocalDistance, camera.m_focalDistance);
  glUniform1f(m_cameraApertureSize, camera.m_apertureSize);
  glUniform1f(m_cameraIsPerspective, camera.isPerspective());
  CheckGLError("pre lights");

  for (int i = 0; i < 2; ++i) {
    const Light defaultLight;
    const Light& light = scene ? scene->lighting.m_lights[i] : defaultLight;
    const LightLocations& l = m_lights[i];
    glUniform1f(l.theta, light.m_theta);
    glUniform1f(l.phi, light.m_phi);
    glUniform1f(l.width, light.m_width);
    glUniform1f(l.halfWidth, light.m_halfWidth);
    glUniform1f(l.height, light.m_height);
    glUniform1f(l.halfHeight, light.m_halfHeight);
    glUniform1f(l.distance, light.m_distance);
    glUniform1f(l.skyRadius, light.m_skyRadius);
    glUniform3fv(l.P, 1, glm::value_ptr(light.m_P));
    glUniform3fv(l.target, 1, glm::value_ptr(light.m_target));
    glUniform3fv(l.N, 1, glm::value_ptr(light.m_N));
    glUniform3fv(l.U, 1, glm::value_ptr(light.m_U));
    glUniform3fv(l.V, 1, glm::value_ptr(light.m_V));
    glUniform1f(l.area, light.m_area);
    glUniform1f(l.areaPdf, light.m_areaPdf);
    const glm::vec3 color = bounded(light.m_color * light.m_colorIntensity);
    const glm::vec3 colorTop = bounded(light.m_colorTop * light.m_colorTopIntensity);
    const glm::vec3 colorMiddle = bounded(light.m_colorMiddle * light.m_colorMiddleIntensity);
    const glm::vec3 colorBottom = bounded(light.m_colorBottom * light.m_colorBottomIntensity);
    glUniform3fv(l.color, 1, glm::value_ptr(color));
    glUniform3fv(l.colorTop, 1, glm::value_ptr(colorTop));
    glUniform3fv(l.colorMiddle, 1, glm::value_ptr(colorMiddle));
    glUniform3fv(l.colorBottom, 1, glm::value_ptr(colorBottom));
    glUniform1i(l.T, light.m_T);
  }

  // Bound slot k is the k-th enabled channel in ascending index, as selectChannels
  // chooses them for the volume texture.
  int slotChannel[4] = { -1, -1, -1, -1 };
  int nChannels = 0;
  const ImageXYZC* volume = scene ? scene->volume.get() : nullptr;
  if (volume) {
    const int count = std::min<int>(scene->channelCount(), static_cast<int>(imggpu.channels.size()));
    for (int c = 0; c < count && nChannels < 4; ++c) {
      if (scene->enabled[c]) {
        slotChannel[nChannels++] = c;
      }
    }
  }
  glUniform1i(m_nChannels, nChannels);
  CheckGLError("pre lut textures");

  static const char* const kLutLabels[4] = { "lut 0", "lut 1", "lut 2", "lut 3" };
  glm::vec4 intensityMax(1.0f);
  glm::vec4 intensityMin(0.0f);
  float opacity[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
  float roughness[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
  glm::vec3 emissive[4] = { glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f) };
  glm::vec3 diffuse[4] = { glm::vec3(1.0f), glm::vec3(1.0f), glm::vec3(1.0f), glm::vec3(1.0f) };
  glm::vec3 specular[4] = { glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f) };
  for (int k = 0; k < 4; ++k) {
    const int c = slotChannel[k];
    glUniform1i(m_lutTexture[k], 3 + k);
    glActiveTexture(GL_TEXTURE3 + k);
    glBindTexture(GL_TEXTURE_2D, c >= 0 ? imggpu.channels[c].lutTexture : 0);
    CheckGLError(kLutLabels[k]);
    if (c >= 0) {
      const ImageChannel* ch = volume->channel(static_cast<uint32_t>(c));
      intensityMax[k] = static_cast<float>(ch->max);
      intensityMin[k] = static_cast<float>(ch->min);
      // Opacity absorbs; a negative one (no command sets one) would emit.
      opacity[k] = std::max(bounded(scene->opacity[c]), 0.0f);
      roughness[k] = bounded(scene->glossiness[c]);
      emissive[k] = bounded(scene->emissive[c]);
      diffuse[k] = bounded(scene->diffuse[c]);
      specular[k] = bounded(scene->specular[c]);
    }
  }
  glUniform4fv(m_intensityMax, 1, glm::value_ptr(intensityMax));
  glUniform4fv(m_intensityMin, 1, glm::value_ptr(intensityMin));
  glUniform1fv(m_opacity, 4, opacity);
  for (int k = 0; k < 4; ++k) {
    glUniform3fv(m_emissive[k], 1, glm::value_ptr(emissive[k]));
  }
  for (int k = 0; k < 4; ++k) {
    glUniform3fv(m_diffuse[k], 1, glm::value_ptr(diffuse[k]));
  }
  for (int k = 0; k < 4; ++k) {
    glUniform3fv(m_specular[k], 1, glm::value_ptr(specular[k]));
  }
  glUniform1fv(m_roughness, 4, roughness);
  glUniform1i(m_showLights, 0);
  // Entry i of slot k in component k; unfilled slots read 0 everywhere.
  std::array<float, 4 * 256> table{};
  // Table values read as they were uploaded; the march takes the strongest slot
  // from 0 upwards, so its value x opacity is never above this largest product.
  float maxValueOpacity = 0.0f;
  for (int k = 0; k < 4; ++k) {
    if (slotChannel[k] >= 0) {
      const std::array<float, 256>& lut = imggpu.channels[slotChannel[k]].lut;
      float maxValue = 0.0f;
      for (int i = 0; i < 256; ++i) {
        table[4 * i + k] = lut[i];
        maxValue = std::max(maxValue, bounded(lut[i]));
      }
      maxValueOpacity = std::max(maxValueOpacity, maxValue * opacity[k]);
    }
  }
  glUniform4fv(m_lutTable, 256, table.data());
  glUniform1f(m_maxValueOpacity, maxValueOpacity);
  CheckGLError("pathtrace shader uniform binding");
}
