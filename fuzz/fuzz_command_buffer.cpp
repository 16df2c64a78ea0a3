// Parses arbitrary bytes as one command batch, then executes what was decoded against
// a render thread's state with a small volume loaded. Any read past the payload, crash
// or sanitizer report is a finding.
#include "renderlib/Camera.h"
#include "renderlib/ImageXYZC.h"
#include "renderlib/RenderSettings.h"
#include "renderlib/Scene.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/command/RendererControl.h"
#include "renderlib/command/commandBuffer.h"

#include <boost/log/core.hpp>

#include <cstddef>
#include <cstdint>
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
  commandBuffer buffer(size, data);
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
  for (const auto& command : commands) {
    // Loading reads files named by the input; the load path is covered by the tests.
    if (dynamic_cast<const LoadOmeTifCommand*>(command.get())) {
      continue;
    }
    context.message.clear();
    command->execute(&context);
    camera.Update();
  }
  return 0;
}
