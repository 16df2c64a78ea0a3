#pragma once

// A flat snapshot of everything needed to reproduce a desktop render, and its JSON
// file form. Plain values only: building one from the live objects, and applying one
// back, lives in ViewerStateApply.h.

#include <QJsonDocument>
#include <QString>

#include <glm/glm.hpp>

#include <array>
#include <optional>
#include <vector>

struct ChannelViewerState
{
  bool enabled = true;
  float window = 1.0f;
  float level = 0.5f;
  float opacity = 1.0f;
  float glossiness = 0.0f;
  glm::vec3 diffuse = glm::vec3(0.5f, 0.5f, 0.5f);
  // A channel object written by hand may lack these; black is "no highlight, no glow".
  glm::vec3 specular = glm::vec3(0.0f, 0.0f, 0.0f);
  glm::vec3 emissive = glm::vec3(0.0f, 0.0f, 0.0f);
};

struct LightViewerState
{
  int type = 0; // LightType: 0 area, 1 sky
  float theta = 0.0f;
  float phi = 0.0f;
  float colorIntensity = 1.0f;
  glm::vec3 color = glm::vec3(0.5f, 0.5f, 0.5f);
  glm::vec3 topColor = glm::vec3(0.5f, 0.5f, 0.5f);
  glm::vec3 middleColor = glm::vec3(0.5f, 0.5f, 0.5f);
  glm::vec3 bottomColor = glm::vec3(0.5f, 0.5f, 0.5f);
  float topColorIntensity = 1.0f;
  float middleColorIntensity = 1.0f;
  float bottomColorIntensity = 1.0f;
  float width = 1.0f;
  float height = 1.0f;
  float distance = 10.0f;
};

struct ViewerState
{
  QString name; // path of the volume file
  std::vector<ChannelViewerState> channels;
  glm::ivec2 resolution = glm::ivec2(0, 0);
  int renderIterations = 1;
  float exposure = 0.75f; // the camera model's film exposure, not the camera's exposure term
  float density = 50.0f;
  int projection = 0; // 0 perspective, 1 orthographic
  float fovY = 55.0f; // degrees
  float orthoScale = 1.0f;
  float aperture = 0.0f;
  float focalDistance = 0.0f;
  float primaryStepSize = 4.0f;
  float secondaryStepSize = 4.0f;
  glm::vec3 clipRegionMax = glm::vec3(1.0f, 1.0f, 1.0f);
  glm::vec3 clipRegionMin = glm::vec3(0.0f, 0.0f, 0.0f);
  glm::vec3 scale = glm::vec3(1.0f, 1.0f, 1.0f);
  // Unset means "no saved camera position": applying the record then keeps the live
  // camera's vector (for a file just opened, the camera framed on the new volume).
  std::optional<glm::vec3> eye;
  std::optional<glm::vec3> target;
  std::optional<glm::vec3> up;
  std::array<LightViewerState, 2> lights; // 0 the sky light, 1 the area light
};

// Every key of the file, "version" [1, 0, 0]. Numbers are the single-precision values
// widened to double, which the JSON writer prints with enough digits to restore them
// exactly. An unset eye, target or up is left out (there is nothing to restore).
QJsonDocument writeViewerStateJson(const ViewerState& state);

// Fills `state` from the document; every value that is missing or of the wrong type
// leaves the field as it was. "channels" replaces the channel records (each element
// starting from the record's channel of the same index, else the defaults), "lights"
// fills entries 0 and 1 only. Never fails: a non-object document changes nothing.
void readViewerStateJson(const QJsonDocument& doc, ViewerState& state);
