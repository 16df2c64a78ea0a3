#pragma once

// Commands on the camera: eye, target, up, lens, projection, exposure, framing, orbit.
// Each stores its decoded arguments, in wire order, as public members; CommandBuffer
// creates them and a render thread executes them.

#include "renderlib/command/Command.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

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

class FrameSceneCommand : public Command
{
public:
  static constexpr int32_t ID = 18;

  void execute(ExecutionContext* c) override;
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

// The film's noise-reduction switch (RenderSettings::noiseReduction): non-zero
// shows the path tracer's denoised image, 0 the raw running mean. The accumulation
// goes on either way, so nothing restarts and no bit is raised.
class SetNoiseReductionCommand : public Command
{
public:
  static constexpr int32_t ID = 37;

  explicit SetNoiseReductionCommand(int32_t enabled)
    : m_enabled(enabled)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_enabled;
};
