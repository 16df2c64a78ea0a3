#pragma once

#include "renderlib/gl/UniformTable.h"

#include <glm/glm.hpp>

#include <array>
#include <string>

struct Camera;
struct ImageGpu;
struct Light;
class Scene;

// The scene's uniforms as every volume renderer's shaders name them, each listed
// once as a name -> value table. A program binds the tables it uses once after
// linking (names it lacks are skipped) and sets them per pass with the program
// bound. GLSL side: common/camera.glsl (struct Camera), common/light.glsl (struct
// Light), and the per-slot channel arrays below.

// Colours and per-channel factors reachable through commands: NaN becomes 0 and
// magnitudes stay far from overflow through a shader's sums and products.
float boundedUniform(float v);
glm::vec3 boundedUniform(const glm::vec3& v);

// "<prefix>m_from", "m_U", ... of struct Camera (usually prefix "gCamera.").
UniformBinding<Camera> bindCameraUniforms(GLProgram& program, const std::string& prefix);

// "<prefix>m_theta", ... of struct Light (usually "gLights[i]."). Colours go out
// multiplied by their intensities and bounded.
UniformBinding<Light> bindLightUniforms(GLProgram& program, const std::string& prefix);

// One of the four channel slots a renderer shows: slot k is the k-th enabled
// channel in ascending index, as ImageGpu's channel selection fills the volume
// texture. An unfilled slot keeps the defaults (it reads 0 everywhere).
struct ChannelSlot
{
  int channel = -1;
  float intensityMin = 0.0f;
  float intensityMax = 1.0f;
  float opacity = 1.0f; // never negative: opacity absorbs
  float roughness = 0.0f;
  glm::vec3 emissive{ 0.0f };
  glm::vec3 diffuse{ 1.0f };
  glm::vec3 specular{ 0.0f };
  int lutUnit = 0; // texture unit the slot's lookup table is bound to
};

struct ChannelSlots
{
  std::array<ChannelSlot, 4> entries;
  int count = 0;
};

// The slots for the scene (none without a scene volume); slot k's table goes on
// texture unit firstLutUnit + k.
ChannelSlots channelSlots(const Scene* scene, const ImageGpu& imggpu, int firstLutUnit);

// "g_lutTexture[k]", "g_opacity[k]", "g_roughness[k]", "g_emissive[k]",
// "g_diffuse[k]", "g_specular[k]" for slot k.
UniformBinding<ChannelSlot> bindChannelSlotUniforms(GLProgram& program, int k);
