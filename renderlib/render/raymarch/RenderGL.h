#pragma once

#include "renderlib/core/RenderStatus.h"
#include "renderlib/core/Timing.h"
#include "renderlib/render/IRenderWindow.h"
#include "renderlib/render/common/DisplayPass.h"

#include <QElapsedTimer>
#include <QImage>

#include <memory>

class Image3Dv33;
struct RenderSettings;

// The single-pass renderer ("OpenGL simple"): the shown channels fused on the CPU into
// one RGB volume (Image3Dv33), drawn by marching every covered pixel front to back
// through it, or (RenderSettings::rayMarchMode) as each channel's maximum-intensity
// projection. Every frame is complete: no accumulation, no float target. The march is
// drawn into the display pass's 8-bit target, which render() then shows over opaque
// black in the framebuffer bound at the call (and readImage() reads back).
//
// The fused volume is rebuilt only when the fuse's inputs changed (colours, shown
// channels, lookup tables); a camera move only redraws. A new scene volume (or
// VolumeDataDirty) rebuilds the drawable.
//
// Threading: every call on the thread whose GL context is current, with that context
// current (GUI thread in the viewer, render thread in the server). Fusing runs on worker
// threads inside render() and has finished when it returns.
//
//   RenderGL r(&settings);   // no GL yet
//   r.setScene(&scene);
//   r.initialize(w, h);      // context current
//   r.render(camera);        // camera.Update() done by the caller
//   r.cleanUpResources();    // context still current, before deleting
class RenderGL : public IRenderWindow
{
public:
  // The settings are not owned and must outlive the renderer. No GL call is made.
  explicit RenderGL(RenderSettings* renderSettings);
  ~RenderGL() override;

  RenderGL(const RenderGL&) = delete;
  RenderGL& operator=(const RenderGL&) = delete;

  void initialize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) override;
  void render(const Camera& camera) override;
  // Sets the viewport; a new size or ratio remakes the display target.
  void resize(unsigned int width, unsigned int height, float devicePixelRatio = 1.0f) override;
  // Destroys the drawable and the display pass (context current); initialize() again
  // before rendering.
  void cleanUpResources() override;
  RenderStatus* getStatus() override { return &m_status; }
  NoiseReductionParams* getNoiseReductionParams() override { return &m_noiseReduction; }
  Scene* getScene() override { return m_scene; }
  void setScene(Scene* scene) override { m_scene = scene; }

  // The last frame as render() shows it: over opaque black, top row first,
  // Format_RGB32. Null before the first initialize.
  QImage readImage() const;

  // Fuses since construction (each rebuild of the composite volume or of the
  // maximum-intensity textures counts one).
  int fuseCount() const;
  const Image3Dv33* drawable() const { return m_image3d.get(); }
  const Timing& renderTiming() const { return m_timingRender; }
  unsigned int width() const { return m_w; }
  unsigned int height() const { return m_h; }

private:
  void prepareDrawable();
  void releaseDrawable();

  RenderSettings* m_renderSettings;
  NoiseReductionParams m_noiseReduction;
  Scene* m_scene = nullptr;
  std::unique_ptr<Image3Dv33> m_image3d;
  DisplayPass m_display;
  int m_fusesOfReleasedDrawables = 0;
  RenderStatus m_status;
  Timing m_timingRender;
  QElapsedTimer m_frameTimer;
  unsigned int m_w = 0;
  unsigned int m_h = 0;
  float m_devicePixelRatio = 1.0f;
};
