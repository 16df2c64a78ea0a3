/*
 * Builds the path-trace program and feeds it the inputs of one pass. The constructor turns the
 * options into defines, builds both stages and then binds the uniform tables once. For each pass
 * setShadingUniforms binds textures to fixed units, gathers the settings in a PathTracePassValues
 * and sets the camera, light and slot bindings. The pass values are set last, because the loop
 * over the slots still fills in the intensity ranges and the opacity bound.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/pathtrace/MajorantGrid.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/ShaderBuild.h"
#include "renderlib/shaders/ShaderSources.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Non-finite or out-of-range settings (reachable through commands) become the
// nearest value that keeps every sample finite.
float
finiteOr(float v, float fallback)
{
  // Catches NaN and both infinities but lets negative values through, so callers apply their lower
  // limit afterwards.
  return std::isfinite(v) ? v : fallback;
}
} // namespace

// Already made safe (finite, bounded) by setShadingUniforms.
struct PathTracePassValues
{
  float sampleCounter;
  float frameCounter;
  float sampleSeries;
  glm::vec2 resolution;
  glm::vec3 clippedMin;
  glm::vec3 clippedMax;
  float densityScale;
  float stepSize;
  float stepSizeShadow;
  float minStepSize;
  // Largest table value times opacity over the shown slots, 0 when no slot is filled.
  float maxValueOpacity;
  glm::vec3 invBoxSize;
  int nChannels;
  int shadingType;
  // Kept above 0, since the pass table also sends its reciprocal as gInvGradientDelta.
  float gradientDelta;
  float gradientFactor;
  // Component k belongs to slot k. Unfilled slots hold max 1 and min 0, so their range has width 1
  // and not 0.
  glm::vec4 intensityMax;
  glm::vec4 intensityMin;
  glm::vec3 brickScale;
  glm::vec3 brickCount;
};

namespace {
using Pass = PathTracePassValues;

// Texture units: the volume, the running mean, then one lookup table per slot.
constexpr int kVolumeUnit = 0;
constexpr int kAccumulationUnit = 1;
constexpr int kFeaturesUnit = 2;
// The four slots take units 3 to 6, which is why the majorant grid sits on 7. A fifth slot would
// collide with it.
constexpr int kFirstLutUnit = 3;
constexpr int kMajorantUnit = 7;

const UniformEntry<Pass> kPassUniforms[] = {
  { "volumeTexture", [](const Pass&) -> UniformValue { return kVolumeUnit; } },
  { "tPreviousTexture", [](const Pass&) -> UniformValue { return kAccumulationUnit; } },
  { "tPreviousFeatures", [](const Pass&) -> UniformValue { return kFeaturesUnit; } },
  { "uSampleSeries", [](const Pass& p) -> UniformValue { return p.sampleSeries; } },
  { "uSampleCounter", [](const Pass& p) -> UniformValue { return p.sampleCounter; } },
  { "uFrameCounter", [](const Pass& p) -> UniformValue { return p.frameCounter; } },
  { "uResolution", [](const Pass& p) -> UniformValue { return p.resolution; } },
  { "gClippedAaBbMin", [](const Pass& p) -> UniformValue { return p.clippedMin; } },
  { "gClippedAaBbMax", [](const Pass& p) -> UniformValue { return p.clippedMax; } },
  { "gDensityScale", [](const Pass& p) -> UniformValue { return p.densityScale; } },
  { "gStepSize", [](const Pass& p) -> UniformValue { return p.stepSize; } },
  { "gStepSizeShadow", [](const Pass& p) -> UniformValue { return p.stepSizeShadow; } },
  { "gMinStepSize", [](const Pass& p) -> UniformValue { return p.minStepSize; } },
  { "gMaxValueOpacity", [](const Pass& p) -> UniformValue { return p.maxValueOpacity; } },
  { "gInvAaBbSize", [](const Pass& p) -> UniformValue { return p.invBoxSize; } },
  { "g_nChannels", [](const Pass& p) -> UniformValue { return p.nChannels; } },
  { "gShadingType", [](const Pass& p) -> UniformValue { return p.shadingType; } },
  { "gGradientDeltaX", [](const Pass& p) -> UniformValue { return glm::vec3(p.gradientDelta, 0.0f, 0.0f); } },
  { "gGradientDeltaY", [](const Pass& p) -> UniformValue { return glm::vec3(0.0f, p.gradientDelta, 0.0f); } },
  { "gGradientDeltaZ", [](const Pass& p) -> UniformValue { return glm::vec3(0.0f, 0.0f, p.gradientDelta); } },
  { "gInvGradientDelta", [](const Pass& p) -> UniformValue { return 1.0f / p.gradientDelta; } },
  { "gGradientFactor", [](const Pass& p) -> UniformValue { return p.gradientFactor; } },
  { "g_intensityMax", [](const Pass& p) -> UniformValue { return p.intensityMax; } },
  { "g_intensityMin", [](const Pass& p) -> UniformValue { return p.intensityMin; } },
  { "uShowLights", [](const Pass&) -> UniformValue { return 0.0f; } },
  { "gMajorantGrid", [](const Pass&) -> UniformValue { return kMajorantUnit; } },
  { "gBrickScale", [](const Pass& p) -> UniformValue { return p.brickScale; } },
  { "gBrickCount", [](const Pass& p) -> UniformValue { return p.brickCount; } },
};
} // namespace

// These choices are compiled in, so changing one takes a new program. The sample series stays out
// of the defines and travels as a uniform, which lets setSampleSeries change it between passes.
std::vector<std::string>
GLPTVolumeShader::fragmentDefines(const PathTraceOptions& options)
{
  // The shader's light array is exactly the scene's light slots.
  std::vector<std::string> defines = { "NUM_LIGHTS " + std::to_string(Lighting::kLightCount) };
  // The one negated test: the define asks to keep what the option would drop.
  if (!options.dropNonFiniteSamples) {
    defines.push_back("KEEP_NONFINITE_SAMPLES");
  }
  if (options.shadowsMarchedFromLight) {
    defines.push_back("SHADOW_MARCH_FROM_LIGHT");
  }
  if (options.everyStepMarched) {
    defines.push_back("MARCH_EVERY_STEP");
  }
  if (options.tablesFromTextures) {
    defines.push_back("LUT_FROM_TEXTURES");
  }
  if (options.independentSamples) {
    defines.push_back("INDEPENDENT_SAMPLES");
  }
  if (options.binaryShadowTests) {
    defines.push_back("BINARY_SHADOW_TESTS");
  }
  if (options.globalMajorant) {
    defines.push_back("GLOBAL_MAJORANT");
  }
  if (options.countVolumeReads) {
    defines.push_back("COUNT_VOLUME_READS");
  }
  return defines;
}

GLPTVolumeShader::GLPTVolumeShader(const PathTraceOptions& options)
  : GLProgram()
  , m_vshader(new GLShader(GLShader::Vertex, this))
  , m_fshader(new GLShader(GLShader::Fragment, this))
  , m_sampleSeries(options.sampleSeries)
{
  buildShaderProgram(*this,
                     *m_vshader,
                     shaders::kFullScreenQuadVert,
                     *m_fshader,
                     shaders::kPathTraceFrag,
                     "GLPTVolumeShader",
                     fragmentDefines(options));

  // Uniform locations exist only in a linked program, so every binding has to follow
  // buildShaderProgram.
  m_passUniforms = UniformBinding<Pass>(*this, kPassUniforms);
  m_cameraUniforms = bindCameraUniforms(*this, "gCamera.");
  // Each element of a uniform struct array has locations of its own, hence one binding per light.
  // NUM_LIGHTS is defined from the same kLightCount, so host and shader agree on the length.
  for (int i = 0; i < Lighting::kLightCount; ++i) {
    m_lightUniforms[i] = bindLightUniforms(*this, "gLights[" + std::to_string(i) + "].");
  }
  for (int k = 0; k < 4; ++k) {
    m_slotUniforms[k] = bindChannelSlotUniforms(*this, k);
  }
  // The location of the array's first element, enough to send the whole table in one glUniform4fv
  // call.
  m_lutTable = uniformLocation("gLutTable");
}

GLPTVolumeShader::~GLPTVolumeShader() = default;

// A null scene is allowed: the box then has size 1, the lights are default ones and no slot is
// filled. On return the active texture unit is 6, that of slot 3, so later code must select the
// unit it needs.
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
                                     GLuint accumulationTexture,
                                     GLuint accumulationFeatures,
                                     const MajorantGrid& majorants)
{
  CheckGLError("before pathtrace shader uniform binding");

  glActiveTexture(GL_TEXTURE0 + kVolumeUnit);
  // A unit holds a separate binding for each target, so the 3-D bind below would not remove a 2-D
  // texture left here.
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, imggpu.volumeTextureId());
  CheckGLError("post vol textures");
  glActiveTexture(GL_TEXTURE0 + kAccumulationUnit);
  glBindTexture(GL_TEXTURE_2D, accumulationTexture);
  glActiveTexture(GL_TEXTURE0 + kFeaturesUnit);
  glBindTexture(GL_TEXTURE_2D, accumulationFeatures);
  CheckGLError("post accum textures");
  glActiveTexture(GL_TEXTURE0 + kMajorantUnit);
  glBindTexture(GL_TEXTURE_3D, majorants.texture());
  CheckGLError("post majorant texture");

  Pass pass{};
  pass.sampleCounter = static_cast<float>(sampleCounter);
  // Counts from one: a passCounter of 0 is sent as 1.
  pass.frameCounter = static_cast<float>(passCounter + 1);
  // Exact as a float up to 2^24, as is the sample counter.
  pass.sampleSeries = static_cast<float>(m_sampleSeries % (1u << 24));
  pass.resolution = glm::vec2(static_cast<float>(width), static_cast<float>(height));
  pass.clippedMin = clippedMin;
  pass.clippedMax = clippedMax;
  // Without a grid (no texture yet) the count is 0 and every step takes the
  // volume's bound.
  const bool haveGrid = majorants.texture() != 0;
  pass.brickScale = haveGrid ? majorants.brickScale() : glm::vec3(0.0f);
  pass.brickCount = haveGrid ? majorants.brickCount() : glm::vec3(0.0f);

  // Values reachable through commands can be anything; each becomes one that
  // keeps every sample finite and every march bounded.
  pass.gradientDelta = (std::isfinite(renderSettings.gradientDelta) && renderSettings.gradientDelta > 0.0f)
                         ? renderSettings.gradientDelta
                         : 1.0f;
  // An infinite density falls back to 0 like NaN, not to some large value, and negative densities
  // end at 0 too.
  pass.densityScale = std::max(finiteOr(renderSettings.densityScale, 0.0f), 0.0f);
  // Must follow the check on gradientDelta and precede the two steps, which use it as their floor.
  // A gradientDelta of 0.5 gives a least step of 0.005.
  pass.minStepSize = kMinStepVoxels * pass.gradientDelta;
  // The setting is in units of gradientDelta: 4 with a delta of 0.5 gives a step of 2. Zero,
  // negative and non-finite settings end at the minimum, because a march with step 0 would never
  // advance.
  pass.stepSize =
    std::max(finiteOr(renderSettings.primaryStepSize, 0.0f) * pass.gradientDelta, pass.minStepSize);
  pass.stepSizeShadow =
    std::max(finiteOr(renderSettings.secondaryStepSize, 0.0f) * pass.gradientDelta, pass.minStepSize);

  const glm::vec3 boxSize = scene ? scene->boundingBox.max - scene->boundingBox.min : glm::vec3(1.0f);
  pass.invBoxSize = glm::vec3(0.0f);
  for (int i = 0; i < 3; ++i) {
    // A flat axis gets 0 instead of an infinite reciprocal: a box of 2 x 1 x 0 gives (0.5, 1, 0).
    // NaN sizes fail the first comparison and give 0 as well.
    pass.invBoxSize[i] = (boxSize[i] > 0.0f && std::isfinite(boxSize[i])) ? 1.0f / boxSize[i] : 0.0f;
  }
  pass.shadingType = renderSettings.shadingType;
  pass.gradientFactor = std::max(finiteOr(renderSettings.gradientFactor, 0.0f), 0.0f);

  m_cameraUniforms.set(camera);
  CheckGLError("pre lights");
  for (int i = 0; i < Lighting::kLightCount; ++i) {
    // Without a scene the defaults are still set, so that no light uniform keeps its value from an
    // earlier pass.
    const Light defaultLight;
    m_lightUniforms[i].set(scene ? scene->lighting.m_lights[i] : defaultLight);
  }
  CheckGLError("pre lut textures");

  // Slot and channel numbers differ once a channel is disabled: below, k indexes uniforms and
  // vector components, while slot.channel indexes imggpu.channels.
  const ChannelSlots shown = channelSlots(scene, imggpu, kFirstLutUnit);
  pass.nChannels = shown.count;
  pass.intensityMax = glm::vec4(1.0f);
  pass.intensityMin = glm::vec4(0.0f);
  static const char* const kLutLabels[4] = { "lut 0", "lut 1", "lut 2", "lut 3" };
  // Entry i of slot k in component k; unfilled slots read 0 everywhere.
  std::array<float, 4 * 256> table{};
  // Table values read as they were uploaded; the march takes the strongest slot
  // from 0 upwards, so its value x opacity is never above this largest product.
  pass.maxValueOpacity = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const ChannelSlot& slot = shown.entries[k];
    glActiveTexture(GL_TEXTURE0 + slot.lutUnit);
    // Texture 0 on an unfilled slot's unit unbinds whatever table an earlier pass left there.
    glBindTexture(GL_TEXTURE_2D, slot.channel >= 0 ? imggpu.channels[slot.channel].lutTexture : 0);
    CheckGLError(kLutLabels[k]);
    m_slotUniforms[k].set(slot);
    if (slot.channel >= 0) {
      pass.intensityMax[k] = slot.intensityMax;
      pass.intensityMin[k] = slot.intensityMin;
      const std::array<float, 256>& lut = imggpu.channels[slot.channel].lut;
      float maxValue = 0.0f;
      for (int i = 0; i < 256; ++i) {
        // The slots are interleaved: entry 10 of slot 2 lands at index 42, the third component of
        // the eleventh vec4.
        table[4 * i + k] = lut[i];
        // For the bound an infinite entry counts as 1e10 and NaN as 0, the same treatment as in
        // MajorantGrid::slotBound. The table itself gets the entry unchanged.
        maxValue = std::max(maxValue, boundedUniform(lut[i]));
      }
      // Slots combine by maximum, not by sum: products of 0.3 and 0.18 give a bound of 0.3.
      pass.maxValueOpacity = std::max(pass.maxValueOpacity, maxValue * slot.opacity);
    }
  }
  // Sends 256 vec4, the 1024 floats of table, to the program in use, which must be this one.
  glUniform4fv(m_lutTable, 256, table.data());
  m_passUniforms.set(pass);
  CheckGLError("pathtrace shader uniform binding");
}
