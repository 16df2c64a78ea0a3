#include "viewer/models/TransferFunction.h"

#include "renderlib/scene/RenderSettings.h"

QTransferFunction::QTransferFunction(QObject* parent)
  : QObject(parent)
{
}

void
QTransferFunction::SetDensityScale(float DensityScale)
{
  if (DensityScale == m_densityScale) {
    return;
  }
  m_densityScale = DensityScale;
  emit Changed();
}

void
QTransferFunction::SetGradientFactor(float GradientFactor)
{
  if (GradientFactor == m_gradientFactor) {
    return;
  }
  m_gradientFactor = GradientFactor;
  emit Changed();
}

void
QTransferFunction::SetShadingType(int ShadingType)
{
  if (ShadingType == m_shadingType) {
    return;
  }
  m_shadingType = ShadingType;
  emit Changed();
}

void
QTransferFunction::SetRendererType(int RendererType)
{
  if (RendererType == m_rendererType) {
    return;
  }
  m_rendererType = RendererType;
  emit ChangedRenderer(RendererType);
}

void
QTransferFunction::SetRenderSettings(RenderSettings* renderSettings)
{
  m_renderSettings = renderSettings;
  if (renderSettings) {
    m_densityScale = renderSettings->densityScale;
    m_shadingType = renderSettings->shadingType;
    m_gradientFactor = renderSettings->gradientFactor;
  }
  emit Changed();
}
