/*
 * Formats vectors as text and publishes a volume's statistics as a fixed series of signals.
 * EmitVolumeInfo derives physical size and a normalized bounding box from the image's voxel counts
 * and spacing, then sends each row through the status source.
 */
#include "viewer/models/StatusFormat.h"

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/RenderStatus.h"

#include <algorithm>
#include <cmath>

namespace {
QString
component(float value, int decimals)
{
  // Decimals outside 0 to 16 are clamped rather than refused, so -1 prints a whole number.
  return QString::number(static_cast<double>(value), 'f', std::clamp(decimals, 0, 16));
}
} // namespace

QString
FormatSize3(const glm::vec3& v, int decimals)
{
  return component(v.x, decimals) + " x " + component(v.y, decimals) + " x " + component(v.z, decimals);
}

QString
FormatPoint3(const glm::vec3& v, int decimals)
{
  return "[" + component(v.x, decimals) + ", " + component(v.y, decimals) + ", " + component(v.z, decimals) +
         "]";
}

void
EmitVolumeInfo(RenderStatus& status, const QString& fileName, const ImageXYZC& image)
{
  const glm::vec3 resolution(
    static_cast<float>(image.sizeX()), static_cast<float>(image.sizeY()), static_cast<float>(image.sizeZ()));
  const glm::vec3 spacing(image.physicalSizeX(), image.physicalSizeY(), image.physicalSizeZ());
  const glm::vec3 physical = resolution * spacing;
  // Dividing by the largest extent gives the longest side length 1 and keeps the proportions: 100
  // x 50 x 10 voxels with spacing 1, 1, 2 measure 100 x 50 x 20, so the box maximum is (1, 0.5,
  // 0.2).
  const float largest = std::max({ physical.x, physical.y, physical.z });
  // An empty or zero-spacing image would divide by zero.
  const glm::vec3 boxMax = (std::isfinite(largest) && largest > 0.0f) ? physical / largest : glm::vec3(0.0f);

  const QString none("");
  emit status.StatisticChanged("Volume", "File", fileName, none, none);
  // Sent before "Min" and "Max": the statistics tree makes a top-level group for a name it does
  // not know, so this row must exist first for them to nest under "Volume".
  emit status.StatisticChanged("Volume", "Bounding Box", none, none, none);
  emit status.StatisticChanged("Bounding Box", "Min", FormatPoint3(glm::vec3(0.0f), 2), none, none);
  emit status.StatisticChanged("Bounding Box", "Max", FormatPoint3(boxMax, 2), none, none);
  emit status.StatisticChanged("Volume", "Physical Size", FormatSize3(physical, 2), none, none);
  emit status.StatisticChanged("Volume", "Resolution", FormatSize3(resolution, 2), none, none);
  emit status.StatisticChanged("Volume", "Spacing", FormatSize3(spacing, 2), none, none);
}
