#pragma once

#include <QObject>

struct RenderSettings;

// Renderer kinds offered by the viewer, as the renderer combo's item data and the
// values of ChangedRenderer.
enum RendererType : int
{
  RendererType_RayMarch = 0,  // "OpenGL simple": the single-pass ray marcher
  RendererType_PathTrace = 1, // "Path Traced": the progressive path tracer
};

// The appearance notifier: the renderer kind, density scale, shading type and shading
// mixture chosen in the appearance panel travel through it to the 3-D view.
//
// Owned by the main window; the panel and the view hold plain pointers to it. The
// view calls SetRenderSettings once with the RenderSettings it renders with (not
// owned; it must outlive the notifier's use) and, on Changed(), copies the three
// values back into those render settings and raises TransferFunctionDirty; on
// ChangedRenderer(int) it replaces its renderer. GUI thread only.
class QTransferFunction : public QObject
{
  Q_OBJECT

public:
  explicit QTransferFunction(QObject* parent = nullptr);

  // Each setter stores and emits only on a real change. A density scale or gradient
  // factor that is not finite is refused with a warning (the render settings never
  // see NaN or infinity).
  void SetDensityScale(float DensityScale);
  void SetGradientFactor(float GradientFactor);
  void SetShadingType(int ShadingType);
  // Emits ChangedRenderer(type), not Changed().
  void SetRendererType(int RendererType);
  // Stores the pointer (null is allowed), copies densityScale, shadingType and
  // gradientFactor from it when it is not null, and emits Changed().
  void SetRenderSettings(RenderSettings* renderSettings);

  float GetDensityScale() const { return m_densityScale; }
  int GetShadingType() const { return m_shadingType; }
  int GetRendererType() const { return m_rendererType; }
  float GetGradientFactor() const { return m_gradientFactor; }
  RenderSettings* GetRenderSettings() const { return m_renderSettings; }

signals:
  void Changed();
  void ChangedRenderer(int RendererType);

private:
  float m_densityScale = 100.0f;
  int m_shadingType = 2;
  int m_rendererType = RendererType_PathTrace;
  float m_gradientFactor = 10.0f;
  RenderSettings* m_renderSettings = nullptr;
};
