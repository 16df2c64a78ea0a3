#pragma once

#include "viewer/state/ViewerState.h"

#include <glm/glm.hpp>

// Camera paths and state blending for movies rendered by `brightfold render`.

// The state between a and b at t in [0, 1] (t = 0 gives a, t = 1 gives b). The eye
// moves along the orbit around the (linearly moving) target: its direction turns on
// the great circle and its distance changes linearly, so the camera never cuts
// through the volume. Colours, window/level, opacity, glossiness, density, step sizes,
// exposure, aperture, focus, field of view, clip box, voxel size and lights blend
// linearly. A channel shown in only one of the two stays shown in between, its
// opacity fading to or from 0. Discrete values (projection, light types) switch at
// the midpoint. Both states must have eye, target and up set.
ViewerState interpolateViewerState(const ViewerState& a, const ViewerState& b, float t);

// Eye and up of a turntable frame: both turned by `radians` about the world axis
// ('x', 'y' or 'z') through the target.
struct OrbitCamera
{
  glm::vec3 from;
  glm::vec3 target;
  glm::vec3 up;
};
OrbitCamera turntableCamera(const OrbitCamera& start, char axis, float radians);
