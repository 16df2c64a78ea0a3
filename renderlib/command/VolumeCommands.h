#pragma once

// Commands on the volume and how it is marched: loading, voxel size, clip region, density, step sizes.
// Each stores its decoded arguments, in wire order, as public members; CommandBuffer
// creates them and a render thread executes them.

#include "renderlib/command/Command.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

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

// How the single-pass renderer shows the volume: 0 composite, 1 maximum-intensity
// projection (RayMarchMode). Other renderers keep the setting and ignore it.
class SetRayMarchModeCommand : public Command
{
public:
  static constexpr int32_t ID = 36;

  explicit SetRayMarchModeCommand(int32_t mode)
    : m_mode(mode)
  {
  }
  void execute(ExecutionContext* c) override;

  int32_t m_mode;
};
