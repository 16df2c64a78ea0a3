#pragma once

class ImageXYZC;
struct RenderSettings;

// Render settings that give a freshly opened volume a visible first picture, whatever its
// shape. A thin volume (a few planes, or a single plane) is crossed by the camera's rays
// over a small fraction of the box, so the default density leaves it nearly transparent
// and the default march step can jump over it. For a volume whose thinnest side is below
// half of its longest, the density is raised so that a ray crossing the thinnest side meets
// the optical depth it would meet crossing half the box, and the step sizes are lowered
// so that at least two steps fall inside the thinnest side. Volumes of other shapes keep
// the settings. Call after the volume is the scene's, before a saved state is applied.
void fitSettingsToVolume(const ImageXYZC& image, RenderSettings& settings);

// For a volume that has just become the scene's: each of density scale and step sizes
// that nobody chose (RenderSettings::chosenSettings) takes what fitSettingsToVolume gives
// default render settings for this volume, so a value fitted to the previous volume
// neither carries over nor compounds; chosen values are kept. Returns true when a value
// changed.
bool fitUnchosenSettingsToVolume(const ImageXYZC& image, RenderSettings& settings);
