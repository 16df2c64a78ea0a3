#include "renderlib/command/Commands.h"

#include "renderlib/Logging.h"

#include <string>

namespace {

// Protocol strings are raw client bytes; control bytes are escaped so that a path can
// never break or forge a log line.
std::string
printable(const std::string& s)
{
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7f) {
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 0xf];
    } else {
      out += char(ch);
    }
  }
  return out;
}

} // namespace

void
SessionCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "Session command: " << printable(m_name);
}

void
AssetPathCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "AssetPath command: " << printable(m_path);
}

void
LoadOmeTifCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "LoadOmeTif command: " << printable(m_path);
}

void
SetCameraPosCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraPos " << m_x << " " << m_y << " " << m_z;
}

void
SetCameraTargetCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraTarget " << m_x << " " << m_y << " " << m_z;
}

void
SetCameraUpCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraUp " << m_x << " " << m_y << " " << m_z;
}

void
SetCameraApertureCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraAperture " << m_aperture;
}

void
SetCameraProjectionCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraProjection " << m_projectionType << " " << m_value;
}

void
SetCameraFocalDistanceCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraFocalDistance " << m_distance;
}

void
SetCameraExposureCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetCameraExposure " << m_exposure;
}

void
SetDiffuseColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetDiffuse " << m_channel << " " << m_r << " " << m_g << " " << m_b;
}

void
SetSpecularColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetSpecular " << m_channel << " " << m_r << " " << m_g << " " << m_b;
}

void
SetEmissiveColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetEmissive " << m_channel << " " << m_r << " " << m_g << " " << m_b;
}

void
SetRenderIterationsCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetRenderIterations " << m_iterations;
}

void
SetStreamModeCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetStreamMode " << m_mode;
}

void
RequestRedrawCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "RequestRedraw";
}

void
SetResolutionCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetResolution " << m_width << " " << m_height;
}

void
SetDensityCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetDensity " << m_density;
}

void
FrameSceneCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "FrameScene";
}

void
SetGlossinessCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetGlossiness " << m_channel << " " << m_glossiness;
}

void
EnableChannelCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "EnableChannel " << m_channel << " " << m_enabled;
}

void
SetWindowLevelCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetWindowLevel " << m_channel << " " << m_window << " " << m_level;
}

void
OrbitCameraCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "OrbitCamera " << m_theta << " " << m_phi;
}

void
SetSkylightTopColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetSkylightTopColor " << m_r << " " << m_g << " " << m_b;
}

void
SetSkylightMiddleColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetSkylightMiddleColor " << m_r << " " << m_g << " " << m_b;
}

void
SetSkylightBottomColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetSkylightBottomColor " << m_r << " " << m_g << " " << m_b;
}

void
SetLightPosCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetLightPos " << m_distance << " " << m_theta << " " << m_phi;
}

void
SetLightColorCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetLightColor " << m_index << " " << m_r << " " << m_g << " " << m_b;
}

void
SetLightSizeCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetLightSize " << m_index << " " << m_width << " " << m_height;
}

void
SetClipRegionCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetClipRegion " << m_minx << " " << m_maxx << " " << m_miny << " " << m_maxy << " " << m_minz
            << " " << m_maxz;
}

void
SetVoxelScaleCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetVoxelScale " << m_x << " " << m_y << " " << m_z;
}

void
AutoThresholdCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "AutoThreshold " << m_channel << " " << m_method;
}

void
SetPercentileThresholdCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetPercentileThreshold " << m_channel << " " << m_pctLow << " " << m_pctHigh;
}

void
SetOpacityCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetOpacity " << m_channel << " " << m_opacity;
}

void
SetPrimaryRayStepSizeCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetPrimaryRayStepSize " << m_stepSize;
}

void
SetSecondaryRayStepSizeCommand::execute(ExecutionContext*)
{
  LOG_DEBUG << "SetSecondaryRayStepSize " << m_stepSize;
}
