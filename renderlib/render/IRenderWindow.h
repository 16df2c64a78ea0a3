#pragma once

struct Camera;
class RenderStatus;
class Scene;

// How a renderer's denoiser filters the accumulated image (Denoiser); the film's
// switch is RenderSettings::noiseReduction, this block tunes what runs when it is on.
struct NoiseReductionParams
{
  // The renderer's own switch beside the film's; both must be on for it to run.
  bool enabled = true;
  // Filter levels while the image is young (taps 1, 2, 4, ... pixels apart).
  int levels = 5;
  // Up to this many accumulated iterations all levels run; beyond, one level fewer
  // for every fourfold more, so a converged image is left as it is.
  int fullStrengthIterations = 16;
  // Edge tolerances: standard deviations of the pixel's mean luminance (at the
  // first level; halved at each next one), depth difference as a fraction of the
  // depth, and chromaticity distance of the albedo.
  float sigmaLuminance = 4.0f;
  float sigmaDepth = 0.05f;
  float sigmaAlbedo = 0.02f;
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
