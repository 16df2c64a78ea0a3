#pragma once

#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderStatus.h"
#include "renderlib/core/Timing.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/render/common/Denoiser.h"
#include "renderlib/render/common/DisplayPass.h"
#include "renderlib/render/common/SceneVolumeTextures.h"
#include "renderlib/render/pathtrace/MajorantGrid.h"
#include "renderlib/render/pathtrace/PathTraceOptions.h"

#include <QImage>

#include <memory>

class FSQ;
class Framebuffer;
class GLPTVolumeShader;
struct RenderSettings;

// Progressive path tracer. Each frame consumes the dirty bits of the shared
// RenderSettings, renders the camera's exposure iterations into a float
// accumulation target (running mean, with a second running mean of the denoiser's
// guides), denoises it when RenderSettings::noiseReduction is on, tone-maps it
// into an 8-bit output target and draws that into whatever framebuffer was bound
// at the call. The accumulation itself is never filtered: switching the denoiser
// off shows the raw running mean.
//
// Threading: every call runs on the thread whose GL context is current, with that
// context current (GUI thread in the viewer, render thread in the server). Nothing
// is locked; the server holds its GL lock around doRender/resize.
//
// Typical off-screen use (render thread):
//   RenderGLPT r(&settings);      // no GL yet
//   r.setScene(&scene);
//   r.initialize(w, h);           // context current
//   r.doRender(camera);           // camera.Update() done by the caller
//   QImage img = r.readImage();   // the frame as drawImage would show it
//   ...
//   r.cleanUpResources();         // context still current, before deleting
class RenderGLPT : public IRenderWindow
{
public:
  // The settings are not owned and must outlive the renderer. No GL call is made.
  // The options hold for every program the renderer builds.
  explicit RenderGLPT(RenderSettings* renderSettings, const PathTraceOptions& options = {});
  ~RenderGLPT() override;

  RenderGLPT(const RenderGLPT&) = delete;
  RenderGLPT& operator=(const RenderGLPT&) = delete;

  // Programs (built once here, kept across resizes), screen blit, volume upload, GL
  // state, then resize(width, height, ratio).
  void initialize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) override;
  // doRender then drawImage.
  void render(const Camera& camera) override;
  // Sets the viewport; on a new size or ratio remakes the render targets (never the
  // programs) and restarts the accumulation (iterationCount = 0).
  void resize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) override;
  // Releases every GL object, programs included. Call with the context current before
  // deleting the renderer while the context is alive; initialize() again before
  // rendering.
  void cleanUpResources() override;
  RenderStatus* getStatus() override { return &m_status; }
  NoiseReductionParams* getNoiseReductionParams() override { return &m_noiseReduction; }
  Scene* getScene() override { return m_scene; }
  void setScene(Scene* scene) override { m_scene = scene; }

  // Consumes the dirty bits, adds the camera's exposure iterations, denoises (film
  // switch on) and tone-maps into the output target, emits the statistics. Leaves the previously bound
  // framebuffer bound and draws nothing into it. No-op without a scene volume.
  void doRender(const Camera& camera);
  // Draws the output target over opaque black into the bound framebuffer, with the
  // viewport width x height scaled by the device pixel ratio.
  void drawImage();

  // Reads back the last tone-mapped frame (width x height) exactly as drawImage
  // shows it: composited over opaque black, top row first, Format_RGB32. Leaves the
  // previously bound framebuffer bound. Null image before the first initialize.
  QImage readImage() const;
  // The output target (RGBA8, row 0 = top of the view, alpha = fraction of samples
  // that scattered), the float running mean (XYZ in rgb) and the running mean of the
  // guides (albedo chromaticity and depth times the hit indicator, squared
  // luminance); 0 before initialize. The accumulation textures alternate between
  // two targets from one iteration to the next: read the names after the frame.
  GLuint outputTexture() const;
  GLuint accumulationTexture() const;
  GLuint featuresTexture() const;
  // The float image the last frame tone-mapped (XYZ, coverage): the denoiser's
  // result when it ran, else the running mean itself (accumulationTexture()). Valid
  // until the next doRender, resize or cleanUpResources; 0 before the first frame.
  GLuint shownTexture() const { return m_shown; }
  // Levels the denoiser applied to the last frame (0: the raw running mean shown).
  int denoiseLevels() const { return m_denoiser.lastLevels(); }
  const Timing& denoiseTiming() const { return m_timingDenoise; }
  // The denoiser, for its last run's figures (levels, GPU time of its passes).
  const Denoiser& denoiser() const { return m_denoiser; }

  // Per-pass GPU timing (PathTraceOptions::passTiming) for the frames from now on.
  void setPassTiming(bool on) { m_options.passTiming = on; }
  // The series of random numbers (PathTraceOptions::sampleSeries) for the passes from now
  // on: the same series gives the same image, another an independent estimate.
  void setSampleSeries(unsigned int series);

  unsigned int width() const { return m_w; }
  unsigned int height() const { return m_h; }
  int passCounter() const { return m_passCounter; }
  // The pass count seeds every pixel's random numbers (together with its position).
  // Batch rendering sets it back before each frame so that every frame of a movie
  // draws the same random numbers and the noise stays in place from frame to frame.
  void setPassCounter(int passes) { m_passCounter = passes; }
  const ImageGpu& imageGpu() const { return m_volume.gpu(); }
  const Timing& renderTiming() const { return m_timingRender; }

private:
  void createPrograms();
  void releaseTargets();
  void rebuildTargets(unsigned int w, unsigned int h);

  RenderSettings* m_renderSettings;
  PathTraceOptions m_options;
  NoiseReductionParams m_noiseReduction;
  Scene* m_scene = nullptr;
  SceneVolumeTextures m_volume;
  DisplayPass m_display;

  // Programs and quad: made once by initialize, kept across resizes.
  std::unique_ptr<FSQ> m_fsq;
  std::unique_ptr<GLPTVolumeShader> m_renderBufferShader;
  // Render targets: remade on every new size. Each holds colour and guides; a pass
  // reads the accumulation and writes the sample target, then the two swap.
  std::unique_ptr<Framebuffer> m_fbF32;
  std::unique_ptr<Framebuffer> m_fbF32Accum;
  Denoiser m_denoiser;
  MajorantGrid m_majorants;
  GLuint m_shown = 0; // not owned: the accumulation's or the denoiser's

  int m_passCounter = 0;
  unsigned int m_w = 0;
  unsigned int m_h = 0;
  float m_devicePixelRatio = 1.0f;

  Timing m_timingRender;
  // The denoiser's later levels, its first pass (guide and first level), and the
  // whole denoiser.
  Timing m_timingBlur;
  Timing m_timingPostProcess;
  Timing m_timingDenoise;
  RenderStatus m_status;
};
