#pragma once

#include <memory>
#include <vector>

struct Camera;
class RenderStatus;
struct RenderSettings;
class Scene;

// How a renderer's denoiser filters the accumulated image (Denoiser); the film's
// switch is RenderSettings::noiseReduction, this block tunes what runs when it is on.
struct NoiseReductionParams
{
  // The renderer's own switch beside the film's; both must be on for it to run.
  bool enabled = true;
  // Filter levels while the image is young (taps 1, 2, 4, ... pixels apart).
  int levels = 3;
  // Up to this many accumulated iterations all levels run; beyond, one level fewer
  // for every doubling and the luminance tolerance narrows as 1 / sqrt(N), so a
  // converged image is left as it is (with the defaults, from 129 iterations on).
  int fullStrengthIterations = 32;
  // Edge tolerances: standard deviations of the pixel's mean luminance (at the
  // first level; times luminanceFalloff at each next one), depth difference as a
  // fraction of the depth, and chromaticity distance of the albedo.
  // (Chosen by bench_pt_denoise --sweep on the cell volume: a fourth level, or a
  // slower falloff, blurs detail faster than it removes noise; a wider first level
  // removes more noise at 4 to 32 iterations.)
  float sigmaLuminance = 16.0f;
  float sigmaDepth = 0.3f;
  float sigmaAlbedo = 0.1f;
  // Factor of the luminance tolerance from one level to the next.
  float luminanceFalloff = 0.3f;
};

// The renderer interface the 3-D view and the render threads drive. Renderers are made
// by kind (makeRenderer); each one lives in its own folder under renderlib/render/ and
// builds on the parts in render/common/ (dirty-bit updates, volume and lookup-table
// textures, the display pass).
//
// Thread: every call runs on the one thread whose GL context the renderer uses, with
// that context current (the GUI thread in the viewer, the render thread in the server).
// Nothing is locked inside; callers that share GL between threads hold their own lock.
//
// Lifetime: construction makes no GL call. initialize() creates the GPU objects;
// cleanUpResources() releases them and must be called with the context current before
// the renderer is deleted while that context lives (a renderer destroyed without it
// leaves its GL names to the context). The scene and render settings are not owned and
// must outlive the renderer, or be replaced (setScene) first.
//
// Dirty bits: at the start of each frame a renderer takes every raised bit of its
// RenderSettings and clears them all (takeFrameUpdates), so a bit raised between frames
// is seen by exactly one frame.
class IRenderWindow
{
public:
  virtual ~IRenderWindow() = default;

  // Creates the GPU objects (programs once) and the render targets for width x height
  // logical pixels; the final draw is scaled by devicePixelRatio.
  virtual void initialize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) = 0;
  // Renders a frame with the camera (already Update()d) into the framebuffer bound at
  // the call, which stays bound. Without a scene volume it draws no volume.
  virtual void render(const Camera& camera) = 0;
  // A new target size; the same size and ratio only sets the viewport. Never rebuilds
  // programs.
  virtual void resize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) = 0;
  // Releases every GPU object; initialize() again before the next render.
  virtual void cleanUpResources() {}
  // The renderer's signal hub (statistics, render begin); lives as long as the renderer.
  virtual RenderStatus* getStatus() { return nullptr; }
  virtual NoiseReductionParams* getNoiseReductionParams() = 0;
  virtual Scene* getScene() = 0;
  virtual void setScene(Scene* scene) = 0;
};

// The renderers there are. The values are the renderer types of the appearance panel.
enum class RendererKind : int
{
  RayMarch = 0,  // single pass over a fused RGB volume ("OpenGL simple")
  PathTrace = 1, // progressive path tracer ("Path Traced")
};

// The kind a renderer type of the panel or a viewer state selects: 1 and 2 the path
// tracer, any other value the single-pass ray marcher.
RendererKind rendererKindForType(int type);

// Makes a renderer of that kind on the settings (not owned; must outlive it). No GL
// call is made: setScene and initialize() follow, with the context current. Returns
// null, with an error logged, for a kind that has no renderer built in.
std::unique_ptr<IRenderWindow> makeRenderer(RendererKind kind, RenderSettings* settings);

// The kinds makeRenderer can make, in the order of RendererKind.
std::vector<RendererKind> availableRendererKinds();
