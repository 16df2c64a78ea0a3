#pragma once

// Commands on the client session and the frames it gets: names, iterations, stream mode, redraws, resolution.
// Each stores its decoded arguments, in wire order, as public members; CommandBuffer
// creates them and a render thread executes them.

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
