#pragma once

// Commands on the channels' appearance: colours, glossiness, opacity, visibility, window/level and automatic
// tables. Each stores its decoded arguments, in wire order, as public members; CommandBuffer creates them and
// a render thread executes them.

#include "renderlib/command/Command.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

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
