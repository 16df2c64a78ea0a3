// Parses arbitrary bytes as one command batch, then executes what was decoded against
// a render thread's state with a small volume loaded. Any read past the payload, crash
// or sanitizer report is a finding, and so is a command that leaves a non-finite value
// in what the renderer reads (camera basis and screen window, lights, step sizes).
#include "renderlib/scene/Camera.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/command/RendererControl.h"
#include "renderlib/command/CommandBuffer.h"

#include <boost/log/core.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// Stands in for the render thread: remembers the requests, touches no GL.
class NullRenderer : public RendererControl
{
public:
  void setStreamMode(bool on) override { streamMode = on; }
  void resizeGL(int w, int h) override
  {
    width = w;
    height = h;
  }
  int maxRenderTargetSize() const override { return 16384; }

  bool streamMode = false;
  int width = 0;
  int height = 0;
};

std::shared_ptr<ImageXYZC>
smallVolume()
{
  const uint32_t sx = 8, sy = 6, sz = 4, sc = 3;
  const size_t count = size_t(sx) * sy * sz * sc;
  std::shared_ptr<uint8_t> buffer = ImageXYZC::allocateSamples(count * 2);
  uint16_t* samples = reinterpret_cast<uint16_t*>(buffer.get());
  for (size_t i = 0; i < count; ++i) {
    samples[i] = uint16_t((i * 2654435761u) >> 20);
  }
  return std::make_shared<ImageXYZC>(sx, sy, sz, sc, 16, buffer, 1.0f, 1.0f, 2.0f);
}

void
expectFinite(const char* what, size_t command, std::initializer_list<float> values)
{
  for (float v : values) {
    if (!std::isfinite(v)) {
      std::fprintf(stderr, "non-finite %s after command %zu of the batch\n", what, command);
      std::abort();
    }
  }
}

void
expectFinite(const char* what, size_t command, const glm::vec3& v)
{
  expectFinite(what, command, { v.x, v.y, v.z });
}

// What the path tracer reads, after the camera update and light update it does at the
// start of a frame.
void
expectRenderableState(size_t command, const Camera& camera, const Scene& scene, const RenderSettings& rs)
{
  expectFinite("camera eye", command, camera.m_from);
  expectFinite("camera target", command, camera.m_target);
  expectFinite("camera N", command, camera.m_N);
  expectFinite("camera U", command, camera.m_U);
  expectFinite("camera V", command, camera.m_V);
  const CameraFilm& film = camera.m_film;
  expectFinite("screen window",
               command,
               { film.m_screen.x,
                 film.m_screen.y,
                 film.m_screen.z,
                 film.m_screen.w,
                 film.m_invScreen.x,
                 film.m_invScreen.y });
  expectFinite("camera scalars",
               command,
               { camera.m_exposure,
                 camera.m_fieldOfView,
                 camera.m_orthoScale,
                 camera.m_focalDistance,
                 camera.m_apertureSize });
  for (int i = 0; i < 2; ++i) {
    const Light& l = scene.lighting.m_lights[size_t(i)];
    expectFinite("light position", command, l.m_P);
    expectFinite("light frame", command, l.m_N);
    expectFinite("light frame", command, l.m_U);
    expectFinite("light frame", command, l.m_V);
    expectFinite("light colour", command, l.m_color);
    expectFinite("light size",
                 command,
                 { l.m_width,
                   l.m_height,
                   l.m_invWidth,
                   l.m_invHalfWidth,
                   l.m_invHeight,
                   l.m_invHalfHeight,
                   l.m_area,
                   l.m_areaPdf,
                   l.m_distance });
  }
  expectFinite("box", command, scene.boundingBox.min);
  expectFinite("box", command, scene.boundingBox.max);
  expectFinite("render settings", command, { rs.densityScale, rs.primaryStepSize, rs.secondaryStepSize });
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
  // Every command logs a debug line; writing them would dominate the run.
  boost::log::core::get()->set_logging_enabled(false);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  CommandBuffer buffer(size, data);
  buffer.processBuffer();
  std::vector<std::unique_ptr<Command>> commands = buffer.getQueue();
  if (commands.empty()) {
    return 0;
  }

  static const std::shared_ptr<ImageXYZC> volume = smallVolume();
  RenderSettings settings;
  Scene scene;
  Camera camera;
  NullRenderer renderer;
  scene.initLights();
  scene.volume = volume->cloneSharingSamples();
  scene.initSceneFromImage(scene.volume);
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();

  ExecutionContext context;
  context.renderer = &renderer;
  context.renderSettings = &settings;
  context.scene = &scene;
  context.camera = &camera;
  for (size_t i = 0; i < commands.size(); ++i) {
    // Loading reads files named by the input; the load path is covered by the tests.
    if (dynamic_cast<const LoadOmeTifCommand*>(commands[i].get())) {
      continue;
    }
    context.message.clear();
    context.refusals.beginCommand(int(i));
    commands[i]->execute(&context);
    camera.Update();
    scene.updateLights();
    expectRenderableState(i, camera, scene, settings);
  }
  // The reply of a batch of refusals stays bounded whatever the batch holds.
  if (context.refusals.entries().size() > CommandRefusals::kMaxEntries) {
    __builtin_trap();
  }
  (void)context.refusals.toJson();
  return 0;
}
