#pragma once

// Commands on the lights: the sky light's colours and the area light's position, colour and size.
// Each stores its decoded arguments, in wire order, as public members; CommandBuffer
// creates them and a render thread executes them.

#include "renderlib/command/Command.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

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
