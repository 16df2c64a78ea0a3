#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

#include <string>

struct Camera;
struct RenderSettings;
class Scene;
struct ImageGpu;

// The path-trace program: one Monte Carlo estimate per pixel of the light leaving
// the volume towards the camera, folded into the running mean read from the
// accumulation texture. Drawn as a full-screen quad into a float target. Create,
// use and delete with the same context current.
class GLPTVolumeShader : public GLProgram
{
public:
  GLPTVolumeShader();
  ~GLPTVolumeShader() override;

  // Binds textures and sets every uniform for one pass. Call with the program
  // bound. sampleCounter is the number of iterations already accumulated,
  // passCounter the renderer's running pass count.
  void setShadingUniforms(const Scene* scene,
                          const Camera& camera,
                          const glm::vec3& clippedMin,
                          const glm::vec3& clippedMax,
                          const RenderSettings& renderSettings,
                          int sampleCounter,
                          int passCounter,
                          int width,
                          int height,
                          const ImageGpu& imggpu,
                          GLuint accumulationTexture);

  // The joined fragment source, as compiled.
  static std::string fragmentSource();

  // Last line of defence, on by default: a sample that came out NaN or infinite is
  // dropped instead of entering the running mean. Tests turn it off (before the
  // program is built) to check that no such sample arises in the first place.
  static void setDropNonFiniteSamples(bool on);

  // Off by default: the march reads the lookup tables from a uniform copy of what
  // their textures hold, filtered the same way. Tests turn it on (before the
  // program is built) to render with one texture fetch per table and step, the
  // reference the uniform copy must match.
  static void setTablesFromTextures(bool on);

  // Off by default: shadow rays are marched from the scattering point towards the
  // light, which ends early in dense material and gives blocked / unblocked with
  // the same distribution as marching from the light. Tests turn it on (before the
  // program is built) to render the reference that marches from the light.
  static void setShadowsMarchedFromLight(bool on);

  // Off by default: marches read the volume only at candidate steps, whose chance
  // to block makes the outcome distributed exactly as summing every step. Tests
  // turn it on (before the program is built) to render the reference that reads
  // every step.
  static void setEveryStepMarched(bool on);

  // The smallest march step, in voxels along the longest axis, that any step
  // setting is raised to.
  static constexpr float kMinStepVoxels = 0.01f;

private:
  GLShader* m_vshader;
  GLShader* m_fshader;

  struct LightLocations
  {
    int theta, phi, width, halfWidth, height, halfHeight, distance, skyRadius;
    int P, target, N, U, V, area, areaPdf, color, colorTop, colorMiddle, colorBottom, T;
  };

  int m_volumeTexture;
  int m_previousTexture;
  int m_sampleCounter;
  int m_frameCounter;
  int m_resolution;
  int m_clippedAaBbMin;
  int m_clippedAaBbMax;
  int m_densityScale;
  int m_stepSize;
  int m_stepSizeShadow;
  int m_minStepSize;
  int m_maxValueOpacity;
  int m_invAaBbSize;
  int m_nChannels;
  int m_shadingType;
  int m_gradientDeltaX;
  int m_gradientDeltaY;
  int m_gradientDeltaZ;
  int m_invGradientDelta;
  int m_gradientFactor;
  int m_cameraFrom;
  int m_cameraU;
  int m_cameraV;
  int m_cameraN;
  int m_cameraScreen;
  int m_cameraInvScreen;
  int m_cameraFocalDistance;
  int m_cameraApertureSize;
  int m_cameraIsPerspective;
  LightLocations m_lights[2];
  int m_lutTexture[4];
  int m_intensityMax;
  int m_intensityMin;
  int m_opacity;
  int m_emissive[4];
  int m_diffuse[4];
  int m_specular[4];
  int m_roughness;
  int m_showLights;
  int m_lutTable;
};
