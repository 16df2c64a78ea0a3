#pragma once

#include "renderlib/gl/Gl.h"
#include "renderlib/gl/UniformTable.h"
#include "renderlib/render/common/SceneUniforms.h"
#include "renderlib/render/pathtrace/PathTraceOptions.h"
#include "renderlib/scene/Scene.h"

#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

#include <string>
#include <vector>

struct Camera;
struct Light;
struct RenderSettings;
class Scene;
struct ImageGpu;
class MajorantGrid;
// Host values of the path-trace program's per-pass uniforms (GLPTVolumeShader.cpp).
struct PathTracePassValues;

// The path-trace program: one Monte Carlo estimate per pixel of the light leaving
// the volume towards the camera, folded into the running mean read from the
// accumulation texture. Drawn as a full-screen quad into a float target. Create,
// use and delete with the same context current.
class GLPTVolumeShader : public GLProgram
{
public:
  explicit GLPTVolumeShader(const PathTraceOptions& options = {});
  // The series of random numbers the passes from now on draw (PathTraceOptions::sampleSeries).
  void setSampleSeries(unsigned int series) { m_sampleSeries = series; }
  ~GLPTVolumeShader() override;

  // Binds textures and sets every uniform for one pass. Call with the program
  // bound. sampleCounter is the number of iterations already accumulated (it
  // indexes the random numbers of this pass), passCounter the renderer's running
  // pass count. The accumulation textures are the running means of colour and of
  // the denoiser's guides that this pass extends; majorants bound the march's reads
  // per brick.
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
                          GLuint accumulationTexture,
                          GLuint accumulationFeatures,
                          const MajorantGrid& majorants);

  // The fragment stage's defines for the given options, as the program is built.
  static std::vector<std::string> fragmentDefines(const PathTraceOptions& options);

  // The smallest march step, in voxels along the longest axis, that any step
  // setting is raised to.
  static constexpr float kMinStepVoxels = 0.01f;

private:
  GLShader* m_vshader;
  GLShader* m_fshader;

  UniformBinding<PathTracePassValues> m_passUniforms;
  UniformBinding<Camera> m_cameraUniforms;
  UniformBinding<Light> m_lightUniforms[Lighting::kLightCount];
  UniformBinding<ChannelSlot> m_slotUniforms[4];
  int m_lutTable;
  unsigned int m_sampleSeries;
};
