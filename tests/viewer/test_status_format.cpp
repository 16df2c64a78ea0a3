/*
 * Checks the text forms of three-component vectors and the statistics that EmitVolumeInfo sends
 * for a volume. A table of vectors runs through both formatters; the volume tests connect a spy to
 * a RenderStatus before the call, because a signal emitted earlier would not be recorded, and then
 * compare the recorded arguments.
 */
#include "renderlib/core/RenderStatus.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/models/StatusFormat.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

TEST(Format, Size3AndPoint3)
{
  struct Case
  {
    glm::vec3 v;
    int decimals;
    const char* size;
    const char* point;
  };
  // The last row shows rounding rather than truncation: with no decimals 7.6 gives 8 and 9.4 gives
  // 9.
  const Case cases[] = {
    { { 512.0f, 1.0f, 0.5f }, 2, "512.00 x 1.00 x 0.50", "[512.00, 1.00, 0.50]" },
    { { 0.0f, 0.0f, 0.0f }, 2, "0.00 x 0.00 x 0.00", "[0.00, 0.00, 0.00]" },
    { { 1.234f, -2.5f, 3.0f }, 1, "1.2 x -2.5 x 3.0", "[1.2, -2.5, 3.0]" },
    { { 7.6f, 8.0f, 9.4f }, 0, "8 x 8 x 9", "[8, 8, 9]" },
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(FormatSize3(tc.v, tc.decimals), QString(tc.size));
    EXPECT_EQ(FormatPoint3(tc.v, tc.decimals), QString(tc.point));
  }
}

namespace {
std::shared_ptr<ImageXYZC>
makeImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c, float sx, float sy, float sz)
{
  // Two bytes per sample, matching the 16 bits passed to the constructor below.
  const size_t bytes = static_cast<size_t>(x) * y * z * c * 2;
  std::shared_ptr<uint8_t> data = ImageXYZC::allocateSamples(bytes);
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, data, sx, sy, sz);
}
} // namespace

TEST(VolumeInfo, EmitsStatisticsInOrder)
{
  RenderStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
  // Voxels times spacing gives 100 on each axis (200 x 0.5, 50 x 2), so the box maximum is 1
  // everywhere although the resolution is uneven.
  auto image = makeImage(100, 200, 50, 1, 1.0f, 0.5f, 2.0f);
  EmitVolumeInfo(status, "cells.ome.tif", *image);

  const QStringList expected[] = {
    { "Volume", "File", "cells.ome.tif", "", "" },
    { "Volume", "Bounding Box", "", "", "" },
    { "Bounding Box", "Min", "[0.00, 0.00, 0.00]", "", "" },
    { "Bounding Box", "Max", "[1.00, 1.00, 1.00]", "", "" },
    { "Volume", "Physical Size", "100.00 x 100.00 x 100.00", "", "" },
    { "Volume", "Resolution", "100.00 x 200.00 x 50.00", "", "" },
    { "Volume", "Spacing", "1.00 x 0.50 x 2.00", "", "" },
  };
  // Stops here on a wrong count, since spy.at(i) below needs a valid index.
  ASSERT_EQ(spy.count(), 7);
  for (int i = 0; i < 7; ++i) {
    QStringList got;
    for (const QVariant& v : spy.at(i)) {
      got << v.toString();
    }
    EXPECT_EQ(got, expected[i]) << "statistic " << i;
  }
}

TEST(VolumeInfo, NormalisedMaximumOfAnUnevenVolume)
{
  RenderStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
  auto image = makeImage(40, 20, 10, 2, 1.0f, 1.0f, 1.0f);
  EmitVolumeInfo(status, "a.tif", *image);
  ASSERT_EQ(spy.count(), 7);
  // The extents 40, 20 and 10 divided by the longest give 1, 0.5 and 0.25.
  EXPECT_EQ(spy.at(3).at(2).toString(), QString("[1.00, 0.50, 0.25]"));
}
