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
};
