#pragma once

// The 36 protocol commands (ids and wire order in CommandSet.h). Each stores its
// decoded arguments, in wire order, as public members; CommandBuffer creates them and
// a render thread executes them. Refused arguments (out-of-range indices, non-finite
// values, no volume loaded) are logged at warning and change nothing.

#include "renderlib/command/Command.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

// Client session name; logged only.
class SessionCommand : public Command
{
public:
  static constexpr int32_t ID = 0;

  explicit SessionCommand(const std::string& name)
    : m_name(name)
  {
  }
  void execute(ExecutionContext* c) override;

  std::string m_name;
};

// Client asset directory; logged only.
class AssetPathCommand : public Command
{
public:
  static constexpr int32_t ID = 1;

  explicit AssetPathCommand(const std::string& path)
    : m_path(path)
  {
  }
  void execute(ExecutionContext* c) override;

  std::string m_path;
};

// Loads a volume into the scene, frames it and replies with its description (JSON).
class LoadOmeTifCommand : public Command
{
public:
  static constexpr int32_t ID = 2;

  explicit LoadOmeTifCommand(const std::string& path)
    : m_path(path)
  {
  }
  void execute(ExecutionContext* c) override;

  std::string m_path;
};

class SetCameraPosCommand : public Command
{
public:
  static constexpr int32_t ID = 3;

  SetCameraPosCommand(float x, float y, float z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_x;
  float m_y;
  float m_z;
};

class SetCameraTargetCommand : public Command
{
public:
  static constexpr int32_t ID = 4;

  SetCameraTargetCommand(float x, float y, float z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_x;
  float m_y;
  float m_z;
};

class SetCameraUpCommand : public Command
{
public:
  static constexpr int32_t ID = 5;

  SetCameraUpCommand(float x, float y, float z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_x;
  float m_y;
  float m_z;
};

class SetCameraApertureCommand : public Command
{
public:
  static constexpr int32_t ID = 6;

  explicit SetCameraApertureCommand(float aperture)
    : m_aperture(aperture)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_aperture;
};

// Type 1 is orthographic (value = orthographic scale), anything else perspective (value = field of view,
// degrees).
class SetCameraProjectionCommand : public Command
{
public:
  static constexpr int32_t ID = 7;

  SetCameraProjectionCommand(int32_t projectionType, float value)
    : m_projectionType(projectionType)
    , m_value(value)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_projectionType;
  float m_value;
};

class SetCameraFocalDistanceCommand : public Command
{
public:
  static constexpr int32_t ID = 8;

  explicit SetCameraFocalDistanceCommand(float distance)
    : m_distance(distance)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_distance;
};

// The camera's exposure term becomes 1 - exposure.
class SetCameraExposureCommand : public Command
{
public:
  static constexpr int32_t ID = 9;

  explicit SetCameraExposureCommand(float exposure)
    : m_exposure(exposure)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_exposure;
};

// A scene channel slot colour (diffuse, specular or emissive); a travels on the wire
// but is not used.
class ChannelColorCommand : public Command
{
public:
  ChannelColorCommand(int32_t channel, float r, float g, float b, float a)
    : m_channel(channel)
    , m_r(r)
    , m_g(g)
    , m_b(b)
    , m_a(a)
  {
  }

  int32_t m_channel;
  float m_r;
  float m_g;
  float m_b;
  float m_a;

protected:
  // Logs the debug line, refuses a bad slot or colour with a warning naming
  // className; on success the caller stores the colour and restarts accumulation.
  bool accept(ExecutionContext* c, const char* className, const char* logName) const;
  // Stores (r, g, b) in the chosen slot of one of the scene's colour arrays.
  void store(ExecutionContext* c, std::array<glm::vec3, 32>& colours) const;
};

class SetDiffuseColorCommand : public ChannelColorCommand
{
public:
  static constexpr int32_t ID = 10;
  using ChannelColorCommand::ChannelColorCommand;
  void execute(ExecutionContext* c) override;
};

class SetSpecularColorCommand : public ChannelColorCommand
{
public:
  static constexpr int32_t ID = 11;
  using ChannelColorCommand::ChannelColorCommand;
  void execute(ExecutionContext* c) override;
};

class SetEmissiveColorCommand : public ChannelColorCommand
{
public:
  static constexpr int32_t ID = 12;
  using ChannelColorCommand::ChannelColorCommand;
  void execute(ExecutionContext* c) override;
};

// Path-trace iterations per rendered frame.
class SetRenderIterationsCommand : public Command
{
public:
  static constexpr int32_t ID = 13;

  explicit SetRenderIterationsCommand(int32_t iterations)
    : m_iterations(iterations)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_iterations;
};

// Non-zero turns the executing renderer's stream mode on.
class SetStreamModeCommand : public Command
{
public:
  static constexpr int32_t ID = 14;

  explicit SetStreamModeCommand(int32_t mode)
    : m_mode(mode)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_mode;
};

class RequestRedrawCommand : public Command
{
public:
  static constexpr int32_t ID = 15;

  void execute(ExecutionContext* c) override;
};

class SetResolutionCommand : public Command
{
public:
  static constexpr int32_t ID = 16;

  SetResolutionCommand(int32_t width, int32_t height)
    : m_width(width)
    , m_height(height)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_width;
  int32_t m_height;
};

class SetDensityCommand : public Command
{
public:
  static constexpr int32_t ID = 17;

  explicit SetDensityCommand(float density)
    : m_density(density)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_density;
};

class FrameSceneCommand : public Command
{
public:
  static constexpr int32_t ID = 18;

  void execute(ExecutionContext* c) override;
};

class SetGlossinessCommand : public Command
{
public:
  static constexpr int32_t ID = 19;

  SetGlossinessCommand(int32_t channel, float glossiness)
    : m_channel(channel)
    , m_glossiness(glossiness)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  float m_glossiness;
};

class EnableChannelCommand : public Command
{
public:
  static constexpr int32_t ID = 20;

  EnableChannelCommand(int32_t channel, int32_t enabled)
    : m_channel(channel)
    , m_enabled(enabled)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  int32_t m_enabled;
};

// Image channel lookup table from window and level (fractions of the data range).
class SetWindowLevelCommand : public Command
{
public:
  static constexpr int32_t ID = 21;

  SetWindowLevelCommand(int32_t channel, float window, float level)
    : m_channel(channel)
    , m_window(window)
    , m_level(level)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  float m_window;
  float m_level;
};

// Angles in degrees.
class OrbitCameraCommand : public Command
{
public:
  static constexpr int32_t ID = 22;

  OrbitCameraCommand(float theta, float phi)
    : m_theta(theta)
    , m_phi(phi)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_theta;
  float m_phi;
};

class SetSkylightTopColorCommand : public Command
{
public:
  static constexpr int32_t ID = 23;

  SetSkylightTopColorCommand(float r, float g, float b)
    : m_r(r)
    , m_g(g)
    , m_b(b)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_r;
  float m_g;
  float m_b;
};

class SetSkylightMiddleColorCommand : public Command
{
public:
  static constexpr int32_t ID = 24;

  SetSkylightMiddleColorCommand(float r, float g, float b)
    : m_r(r)
    , m_g(g)
    , m_b(b)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_r;
  float m_g;
  float m_b;
};

class SetSkylightBottomColorCommand : public Command
{
public:
  static constexpr int32_t ID = 25;

  SetSkylightBottomColorCommand(float r, float g, float b)
    : m_r(r)
    , m_g(g)
    , m_b(b)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_r;
  float m_g;
  float m_b;
};

// Light index i is scene light slot i + 1: index 0 is the area light. Angles in radians.
class SetLightPosCommand : public Command
{
public:
  static constexpr int32_t ID = 26;

  SetLightPosCommand(int32_t index, float distance, float theta, float phi)
    : m_index(index)
    , m_distance(distance)
    , m_theta(theta)
    , m_phi(phi)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_index;
  float m_distance;
  float m_theta;
  float m_phi;
};

class SetLightColorCommand : public Command
{
public:
  static constexpr int32_t ID = 27;

  SetLightColorCommand(int32_t index, float r, float g, float b)
    : m_index(index)
    , m_r(r)
    , m_g(g)
    , m_b(b)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_index;
  float m_r;
  float m_g;
  float m_b;
};

class SetLightSizeCommand : public Command
{
public:
  static constexpr int32_t ID = 28;

  SetLightSizeCommand(int32_t index, float width, float height)
    : m_index(index)
    , m_width(width)
    , m_height(height)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_index;
  float m_width;
  float m_height;
};

// Fractions of the bounding box, each already clamped to [0, 1] by the parser.
class SetClipRegionCommand : public Command
{
public:
  static constexpr int32_t ID = 29;

  SetClipRegionCommand(float minx, float maxx, float miny, float maxy, float minz, float maxz)
    : m_minx(minx)
    , m_maxx(maxx)
    , m_miny(miny)
    , m_maxy(maxy)
    , m_minz(minz)
    , m_maxz(maxz)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_minx;
  float m_maxx;
  float m_miny;
  float m_maxy;
  float m_minz;
  float m_maxz;
};

// Physical voxel size; re-initialises the scene's appearance, keeps the camera.
class SetVoxelScaleCommand : public Command
{
public:
  static constexpr int32_t ID = 30;

  SetVoxelScaleCommand(float x, float y, float z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_x;
  float m_y;
  float m_z;
};

// Method numbers are AutoThresholdMethod values.
class AutoThresholdCommand : public Command
{
public:
  static constexpr int32_t ID = 31;

  AutoThresholdCommand(int32_t channel, int32_t method)
    : m_channel(channel)
    , m_method(method)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  int32_t m_method;
};

class SetPercentileThresholdCommand : public Command
{
public:
  static constexpr int32_t ID = 32;

  SetPercentileThresholdCommand(int32_t channel, float pctLow, float pctHigh)
    : m_channel(channel)
    , m_pctLow(pctLow)
    , m_pctHigh(pctHigh)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  float m_pctLow;
  float m_pctHigh;
};

class SetOpacityCommand : public Command
{
public:
  static constexpr int32_t ID = 33;

  SetOpacityCommand(int32_t channel, float opacity)
    : m_channel(channel)
    , m_opacity(opacity)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_channel;
  float m_opacity;
};

class SetPrimaryRayStepSizeCommand : public Command
{
public:
  static constexpr int32_t ID = 34;

  explicit SetPrimaryRayStepSizeCommand(float stepSize)
    : m_stepSize(stepSize)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_stepSize;
};

class SetSecondaryRayStepSizeCommand : public Command
{
public:
  static constexpr int32_t ID = 35;

  explicit SetSecondaryRayStepSizeCommand(float stepSize)
    : m_stepSize(stepSize)
  {
  }
  void execute(ExecutionContext* c) override;

  float m_stepSize;
};
