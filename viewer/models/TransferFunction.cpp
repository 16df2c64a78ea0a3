/*
 * Keeps the chosen appearance values and announces real changes. Density, shading mixture and
 * shading type share the Changed signal, while the renderer type has its own, so a listener can
 * tell a new renderer from a new parameter.
 */
#include "viewer/models/TransferFunction.h"

#include "renderlib/core/Logging.h"
#include "renderlib/scene/RenderSettings.h"

#include <cmath>

QTransferFunction::QTransferFunction(QObject* parent)
  : QObject(parent)
{
}

void
QTransferFunction::SetDensityScale(float DensityScale)
{
  // Must come before the equality test: NaN equals nothing, itself included, so it would pass as a
  // change each time.
  if (!std::isfinite(DensityScale)) {
    LOG_WARNING << "Density scale " << DensityScale << " refused: not a finite number";
    return;
  }
  if (DensityScale == m_densityScale) {
    return;
  }
  m_densityScale = DensityScale;
  emit Changed();
}

void
QTransferFunction::SetGradientFactor(float GradientFactor)
{
  if (!std::isfinite(GradientFactor)) {
    LOG_WARNING << "Shading mixture " << GradientFactor << " refused: not a finite number";
    return;
  }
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
  emit ChangedRenderer(m_rendererType);
}

void
QTransferFunction::SetRenderSettings(RenderSettings* renderSettings)
{
  m_renderSettings = renderSettings;
  if (m_renderSettings) {
    // The members are written directly instead of through the setters, so listeners get one
    // Changed, sent even if nothing differs. The renderer type is left as it was.
    m_densityScale = m_renderSettings->densityScale;
    m_shadingType = m_renderSettings->shadingType;
    m_gradientFactor = m_renderSettings->gradientFactor;
  }
  emit Changed();
}
