#pragma once

// The 37 commands of the binary render protocol, in id order. This is the one
// place that names them for both ends of the wire: the Python client module uses
// the same client names and argument order (command_set.tsv beside this file is
// the same table in machine-readable form; a test keeps the two in step).
//
// Argument signature letters, in wire order:
//   i  int32, big-endian
//   f  float32, little-endian
//   s  string: int32 byte count N (big-endian), then N bytes, no terminator
//
// The client name is what a Python client script writes in its command tuples. The
// viewer's script export emits only the commands marked `exported`; the others
// (session, asset path, stream mode, redraw, frame scene, orbit, the two threshold
// commands) have client names of this system's own choosing so that the client
// module can send every command.

#include <array>
#include <cstdint>

struct CommandInfo
{
  int32_t id;
  const char* className;
  const char* clientName;
  bool exported;    // written by the viewer's Python script export
  const char* args; // signature letters, see above
};

constexpr int32_t kCommandCount = 37;

// clang-format off
constexpr std::array<CommandInfo, kCommandCount> kCommandSet{ {
  { 0, "SessionCommand", "SESSION", false, "s" },
  { 1, "AssetPathCommand", "ASSET_PATH", false, "s" },
  { 2, "LoadOmeTifCommand", "LOAD_OME_TIF", true, "s" },
  { 3, "SetCameraPosCommand", "EYE", true, "fff" },
  { 4, "SetCameraTargetCommand", "TARGET", true, "fff" },
  { 5, "SetCameraUpCommand", "UP", true, "fff" },
  { 6, "SetCameraApertureCommand", "APERTURE", true, "f" },
  { 7, "SetCameraProjectionCommand", "CAMERA_PROJECTION", true, "if" },
  { 8, "SetCameraFocalDistanceCommand", "FOCALDIST", true, "f" },
  { 9, "SetCameraExposureCommand", "EXPOSURE", true, "f" },
  { 10, "SetDiffuseColorCommand", "MAT_DIFFUSE", true, "iffff" },
  { 11, "SetSpecularColorCommand", "MAT_SPECULAR", true, "iffff" },
  { 12, "SetEmissiveColorCommand", "MAT_EMISSIVE", true, "iffff" },
  { 13, "SetRenderIterationsCommand", "RENDER_ITERATIONS", true, "i" },
  { 14, "SetStreamModeCommand", "STREAM_MODE", false, "i" },
  { 15, "RequestRedrawCommand", "REDRAW", false, "" },
  { 16, "SetResolutionCommand", "SET_RESOLUTION", true, "ii" },
  { 17, "SetDensityCommand", "DENSITY", true, "f" },
  { 18, "FrameSceneCommand", "FRAME_SCENE", false, "" },
  { 19, "SetGlossinessCommand", "MAT_GLOSSINESS", true, "if" },
  { 20, "EnableChannelCommand", "ENABLE_CHANNEL", true, "ii" },
  { 21, "SetWindowLevelCommand", "SET_WINDOW_LEVEL", true, "iff" },
  { 22, "OrbitCameraCommand", "ORBIT_CAMERA", false, "ff" },
  { 23, "SetSkylightTopColorCommand", "SKYLIGHT_TOP_COLOR", true, "fff" },
  { 24, "SetSkylightMiddleColorCommand", "SKYLIGHT_MIDDLE_COLOR", true, "fff" },
  { 25, "SetSkylightBottomColorCommand", "SKYLIGHT_BOTTOM_COLOR", true, "fff" },
  { 26, "SetLightPosCommand", "LIGHT_POS", true, "ifff" },
  { 27, "SetLightColorCommand", "LIGHT_COLOR", true, "ifff" },
  { 28, "SetLightSizeCommand", "LIGHT_SIZE", true, "iff" },
  { 29, "SetClipRegionCommand", "SET_CLIP_REGION", true, "ffffff" },
  { 30, "SetVoxelScaleCommand", "SET_VOXEL_SCALE", true, "fff" },
  { 31, "AutoThresholdCommand", "AUTO_THRESHOLD", false, "ii" },
  { 32, "SetPercentileThresholdCommand", "SET_PERCENTILE_THRESHOLD", false, "iff" },
  { 33, "SetOpacityCommand", "MAT_OPACITY", true, "if" },
  { 34, "SetPrimaryRayStepSizeCommand", "SET_PRIMARY_RAY_STEP_SIZE", true, "f" },
  { 35, "SetSecondaryRayStepSizeCommand", "SET_SECONDARY_RAY_STEP_SIZE", true, "f" },
  { 36, "SetRayMarchModeCommand", "RAYMARCH_MODE", false, "i" },
} };
// clang-format on
