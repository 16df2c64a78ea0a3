#pragma once

#include <cstdint>

// Dirty bits: writers raise them after changing Scene, Camera, RenderSettings or a
// lookup table; the active renderer acts on every raised bit at the start of its
// next frame and then clears them all. The values are part of the wire format.
constexpr uint32_t CameraDirty = 0x4;
constexpr uint32_t VolumeDataDirty = 0x40;
constexpr uint32_t RenderParamsDirty = 0x100;
constexpr uint32_t ChannelsDirty = 0x200;
constexpr uint32_t FilmResolutionDirty = 0x400;
constexpr uint32_t LightsDirty = 0x2000;
constexpr uint32_t TransferFunctionDirty = 0x8000;
constexpr uint32_t RoiDirty = 0x20000;

class Flags
{
public:
  virtual ~Flags() = default;

  void SetDirty(uint32_t bits) { m_bits |= bits; }
  void ClearDirty(uint32_t bits) { m_bits &= ~bits; }
  // True when any of the given bits is raised.
  bool HasFlag(uint32_t bits) const { return (m_bits & bits) != 0; }
  bool IsDirty() const { return m_bits != 0; }
  void ClearAll() { m_bits = 0; }
  uint32_t GetBits() const { return m_bits; }

private:
  uint32_t m_bits = 0;
};

enum ShadingType : int32_t
{
  ShadingType_BrdfOnly = 0,      // "BRDF Only"
  ShadingType_PhaseFunction = 1, // "Phase Function Only"
  ShadingType_Mixed = 2          // "Mixed"
};

// How the single-pass ray marcher shows the volume: front-to-back compositing of the
// fused colour volume, or each channel's maximum along the ray (maximum-intensity
// projection). The values are part of the wire format.
enum RayMarchMode : int32_t
{
  RayMarchMode_Composite = 0,
  RayMarchMode_MaxIntensity = 1
};

// How the scene is rendered, plus the dirty bits and the accumulated iteration count.
// Unlocked; owned and used by one thread like Scene.
struct RenderSettings
{
  Flags dirtyFlags;
  float densityScale = 8.5f;
  int32_t shadingType = ShadingType_Mixed;
  // Ray steps in units of gradientDelta.
  float primaryStepSize = 4.0f;
  float secondaryStepSize = 4.0f;
  // The path tracer sets this to 1 / maxPixelDimension of the volume every frame.
  float gradientDelta = 4.0f;
  // Blend factor of the Mixed shading type.
  float gradientFactor = 50.0f;
  // The film's noise-reduction switch (the camera panel's "Noise Reduction" box, the
  // NOISE_REDUCTION command): the path tracer shows its denoised image when on, the
  // raw running mean when off.
  bool noiseReduction = true;
  int32_t iterationCount = 0;
  // Read by the single-pass renderer only.
  int32_t rayMarchMode = RayMarchMode_Composite;
  // Which of the settings a volume load fits to the volume's shape someone set on purpose
  // (bits of ChosenSetting: the viewer's controls, the server's commands). A load keeps
  // these and fits the others (fitUnchosenSettingsToVolume).
  uint32_t chosenSettings = 0;
};

enum ChosenSetting : uint32_t
{
  ChosenDensityScale = 0x1,
  ChosenPrimaryStepSize = 0x2,
  ChosenSecondaryStepSize = 0x4
};
