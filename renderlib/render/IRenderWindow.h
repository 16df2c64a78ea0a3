#pragma once

struct Camera;
class RenderStatus;
class Scene;

// Noise-reduction parameters every renderer carries; nothing reads them yet.
struct NoiseReductionParams
{
  bool enabled = true;
  float a = 0.05f;
  float b = 0.01f;
  int windowRadius = 6;
  float windowArea = 169.0f;
  float invWindowArea = 1.0f / 169.0f;
  float lerpC = 0.1f;
  float extra = 0.0f;
};

// The renderer interface the 3-D view and the render threads drive. Every call
// runs on the thread whose GL context is current, with that context current.
class IRenderWindow
{
public:
  virtual ~IRenderWindow() = default;

  // Creates the GPU objects and the render targets for width x height.
  virtual void initialize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) = 0;
  // Renders a frame with the camera into the framebuffer bound at the call.
  virtual void render(const Camera& camera) = 0;
  virtual void resize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) = 0;
  // Releases every GPU object; initialize() again before the next render.
  virtual void cleanUpResources() {}
  virtual RenderStatus* getStatus() { return nullptr; }
  virtual NoiseReductionParams* getNoiseReductionParams() = 0;
  virtual Scene* getScene() = 0;
  virtual void setScene(Scene* scene) = 0;
};
