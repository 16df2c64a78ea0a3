/*
 * Compares two viewer states and reports each differing field through GoogleTest.
 * expectSameState() walks the whole record and hands channels, lights and vectors to the smaller
 * helpers, which end in EXPECT_SAME_FLOAT for floats. Trace scopes name the channel, light or
 * vector being compared, because the failing expression alone shows only a generic a and b. A
 * field added to one of the records goes unnoticed until it gets a line here.
 */
#pragma once

// Field-by-field, bit-exact comparisons of viewer-state records for the viewer tests.
#include "viewer/state/ViewerState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace viewerstate_expect {

// Copies the float's bytes into an integer of the same size; memcpy avoids the undefined behaviour
// of reading a float through an integer pointer. Two NaNs with equal bits therefore compare equal,
// while 0 (0x00000000) and -0 (0x80000000) differ.
inline uint32_t
bits(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Bit-exact comparison, so -0 against 0 or a one-ulp drift fails.
#define EXPECT_SAME_FLOAT(a, b)                                                                              \
  EXPECT_EQ(viewerstate_expect::bits(a), viewerstate_expect::bits(b))                                        \
    << #a " = " << (a) << ", " #b " = " << (b)

inline void
expectSameVec3(const glm::vec3& a, const glm::vec3& b, const char* what)
{
  SCOPED_TRACE(what);
  for (int i = 0; i < 3; ++i) {
    EXPECT_SAME_FLOAT(a[i], b[i]);
  }
}

inline void
expectSameOptionalVec3(const std::optional<glm::vec3>& a, const std::optional<glm::vec3>& b, const char* what)
{
  // Stops this helper when only one side has a value, so the dereference below sees two values or
  // none. The assertion returns from this function alone; the caller goes on with its next field.
  ASSERT_EQ(a.has_value(), b.has_value()) << what;
  if (a) {
    expectSameVec3(*a, *b, what);
  }
}

inline void
expectSameLight(const LightViewerState& a, const LightViewerState& b)
{
  EXPECT_EQ(a.type, b.type);
  EXPECT_SAME_FLOAT(a.theta, b.theta);
  EXPECT_SAME_FLOAT(a.phi, b.phi);
  EXPECT_SAME_FLOAT(a.colorIntensity, b.colorIntensity);
  expectSameVec3(a.color, b.color, "color");
  expectSameVec3(a.topColor, b.topColor, "topColor");
  expectSameVec3(a.middleColor, b.middleColor, "middleColor");
  expectSameVec3(a.bottomColor, b.bottomColor, "bottomColor");
  EXPECT_SAME_FLOAT(a.topColorIntensity, b.topColorIntensity);
  EXPECT_SAME_FLOAT(a.middleColorIntensity, b.middleColorIntensity);
  EXPECT_SAME_FLOAT(a.bottomColorIntensity, b.bottomColorIntensity);
  EXPECT_SAME_FLOAT(a.width, b.width);
  EXPECT_SAME_FLOAT(a.height, b.height);
  EXPECT_SAME_FLOAT(a.distance, b.distance);
}

inline void
expectSameChannel(const ChannelViewerState& a, const ChannelViewerState& b)
{
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_SAME_FLOAT(a.window, b.window);
  EXPECT_SAME_FLOAT(a.level, b.level);
  EXPECT_SAME_FLOAT(a.opacity, b.opacity);
  EXPECT_SAME_FLOAT(a.glossiness, b.glossiness);
  expectSameVec3(a.diffuse, b.diffuse, "diffuse");
  expectSameVec3(a.specular, b.specular, "specular");
  expectSameVec3(a.emissive, b.emissive, "emissive");
}

inline void
expectSameState(const ViewerState& a, const ViewerState& b)
{
  EXPECT_EQ(a.name, b.name);
  // Different channel counts end the whole comparison here, so the loop cannot index past the
  // shorter list and the later fields are not reported.
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (size_t i = 0; i < a.channels.size(); ++i) {
    SCOPED_TRACE("channel " + std::to_string(i));
    expectSameChannel(a.channels[i], b.channels[i]);
  }
  EXPECT_EQ(a.resolution, b.resolution);
  EXPECT_EQ(a.renderIterations, b.renderIterations);
  EXPECT_SAME_FLOAT(a.exposure, b.exposure);
  EXPECT_SAME_FLOAT(a.density, b.density);
  EXPECT_EQ(a.projection, b.projection);
  EXPECT_SAME_FLOAT(a.fovY, b.fovY);
  EXPECT_SAME_FLOAT(a.orthoScale, b.orthoScale);
  EXPECT_SAME_FLOAT(a.aperture, b.aperture);
  EXPECT_SAME_FLOAT(a.focalDistance, b.focalDistance);
  EXPECT_SAME_FLOAT(a.primaryStepSize, b.primaryStepSize);
  EXPECT_SAME_FLOAT(a.secondaryStepSize, b.secondaryStepSize);
  expectSameVec3(a.clipRegionMax, b.clipRegionMax, "clipRegionMax");
  expectSameVec3(a.clipRegionMin, b.clipRegionMin, "clipRegionMin");
  expectSameVec3(a.scale, b.scale, "scale");
  expectSameOptionalVec3(a.eye, b.eye, "eye");
  expectSameOptionalVec3(a.target, b.target, "target");
  expectSameOptionalVec3(a.up, b.up, "up");
  // The count is fixed: both states are compared over exactly two lights.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("light " + std::to_string(i));
    expectSameLight(a.lights[i], b.lights[i]);
  }
}

} // namespace viewerstate_expect
