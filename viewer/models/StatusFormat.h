#pragma once

#include <QString>

#include <glm/glm.hpp>

class RenderStatus;
class ImageXYZC;

// "x x y x z", each component fixed-point with the given decimals.
QString FormatSize3(const glm::vec3& v, int decimals);
// "[x, y, z]", each component fixed-point with the given decimals.
QString FormatPoint3(const glm::vec3& v, int decimals);

// Publishes the "Volume" and "Bounding Box" statistics of a newly opened image
// through the status source, in the order the statistics panel nests them.
void EmitVolumeInfo(RenderStatus& status, const QString& fileName, const ImageXYZC& image);
