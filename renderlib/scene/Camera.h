#pragma once

#include "renderlib/core/BoundingBox.h"

#include <glm/glm.hpp>

#include <cstdint>

enum ProjectionType : int32_t
{
  Perspective = 0,
  Orthographic = 1
};

// Output resolution and the image-plane window derived from it. The shader receives
// m_screen and m_invScreen under the same names.
struct CameraFilm
{
  int m_width = 640;
  int m_height = 480;
  glm::vec2 m_invSize{ 1.0f / 640.0f, 1.0f / 480.0f };
  int m_numPixels = 640 * 480;
  float m_aspectRatio = 640.0f / 480.0f;
  float m_diagonal = 800.0f;
  // left, right, bottom, top at unit distance; "bottom" is +h and "top" is -h so that
  // row 0 of a render target holds the top of the view. Filled by Camera::Update().
  glm::vec4 m_screen{ 0.0f };
  // Screen-window step per pixel in x and y.
  glm::vec2 m_invScreen{ 0.0f };

  // Width or height below 1 is stored as 1 (a zero-sized widget or request would
  // otherwise make the aspect ratio and inverse screen infinite).
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);
  // Recomputes pixel count, inverse size, aspect ratio and diagonal.
  void Update();
};

// The camera every renderer looks through: a value record, used only on the thread
// that owns it (GUI thread in the viewer, render thread in the server). Derived
// fields (m_N, m_U, m_V, film screen window) are valid after Update().
struct Camera
{
  BoundingBox m_sceneBoundingBox; // box that FrameScene() frames; empty by default
  float m_near = 0.01f;
  float m_far = 20.0f;
  glm::vec3 m_from{ 500.0f, 500.0f, 500.0f };
  glm::vec3 m_target{ 0.0f, 0.0f, 0.0f };
  glm::vec3 m_up{ 0.0f, 1.0f, 0.0f }; // not forced orthogonal to the view direction
  float m_fieldOfView = 55.0f;        // full vertical angle, degrees
  glm::vec3 m_N{ 0.0f, 0.0f, 1.0f };
  glm::vec3 m_U{ 1.0f, 0.0f, 0.0f };
  glm::vec3 m_V{ 0.0f, 1.0f, 0.0f };
  CameraFilm m_film;
  float m_exposure = 0.25f; // the tone mapper multiplies by 1 / m_exposure
  int m_exposureIterations = 1;
  int m_focusType = 0;
  float m_focalDistance = 100.0f;
  float m_apertureSize = 0.0f; // lens radius; 0 is a pinhole
  ProjectionType m_projection = Perspective;
  float m_orthoScale = 0.5f; // half-height of the orthographic view

  // Recomputes the basis and the screen window. Degenerate input never produces NaN:
  // with from equal to target the previous basis is kept; with up parallel to the
  // view direction the previous m_U (made orthogonal to the new view direction, or
  // any perpendicular if that fails too) is used; a non-finite or non-positive
  // screen half-height keeps the previous screen window.
  void Update();

  // Looks at the centre of m_sceneBoundingBox along -Z from a distance that shows
  // the whole box, then Update(). An empty box leaves the camera unchanged.
  void FrameScene();

  // Screen-space drag orbit around the target: a vertical, b horizontal, degrees.
  void Orbit(float a, float b);
  // Orbit by theta degrees about the view's horizontal axis, then phi degrees about
  // world +Y.
  void OrbitByAngles(float theta, float phi);
  // Moves eye and target together in the screen plane (a vertical, b horizontal, in
  // pixels; both scaled by the film width).
  // Orbits and pans are computed in double; one that would put the eye (or the
  // target) outside the float range is not taken.
  void Pan(float a, float b);
  // Only the sign matters: > 0 moves out by 1.1, < 0 in by 0.9 unless the eye is
  // already within 0.0005 of the target. A step that would take the eye distance,
  // the eye position or the orthographic scale out of float range is not taken.
  void Zoom(float direction);

  float isPerspective() const { return m_projection == Perspective ? 1.0f : 0.0f; }
};
