#include "renderlib/scene/VolumeDefaults.h"

#include "renderlib/scene/RenderSettings.h"
#include "renderlib/volume/ImageXYZC.h"

#include <algorithm>
#include <cmath>

namespace {
// The thickness, as a fraction of the longest side, from which a volume counts as thin.
constexpr float kThin = 0.5f;
// Density and step limits: beyond them the march gains nothing and the sampling of a
// one-plane volume is already exact.
constexpr float kMaxDensityScale = 1.0e5f;
constexpr float kMinStepSize = 0.25f;
} // namespace

void
fitSettingsToVolume(const ImageXYZC& image, RenderSettings& settings)
{
  const glm::vec3 box = image.normalizedDimensions();
  const float thinnest = std::min({ box.x, box.y, box.z });
  if (!(thinnest > 0.0f) || thinnest >= kThin || !std::isfinite(thinnest)) {
    return;
  }
  settings.densityScale = std::min(kMaxDensityScale, settings.densityScale * (kThin / thinnest));
  // Steps are in units of 1 / (largest voxel count); the thinnest side spans this many.
  const float thinnestSteps = thinnest * float(std::max<uint32_t>(image.maxPixelDimension(), 1));
  const float step = std::max(kMinStepSize, thinnestSteps * 0.5f);
  settings.primaryStepSize = std::min(settings.primaryStepSize, step);
  settings.secondaryStepSize = std::min(settings.secondaryStepSize, step);
}

bool
fitUnchosenSettingsToVolume(const ImageXYZC& image, RenderSettings& settings)
{
  RenderSettings fitted;
  fitSettingsToVolume(image, fitted);
  bool changed = false;
  auto take = [&](uint32_t bit, float& value, float fittedValue) {
    if ((settings.chosenSettings & bit) == 0 && value != fittedValue) {
      value = fittedValue;
      changed = true;
    }
  };
  take(ChosenDensityScale, settings.densityScale, fitted.densityScale);
  take(ChosenPrimaryStepSize, settings.primaryStepSize, fitted.primaryStepSize);
  take(ChosenSecondaryStepSize, settings.secondaryStepSize, fitted.secondaryStepSize);
  return changed;
}
