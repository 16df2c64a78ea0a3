#include "renderlib/Format.h"
#include "renderlib/ImageXYZC.h"
#include "renderlib/Status.h"
#include "renderlib/Timing.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

TEST(Timing, RampsUpOverThirtySamples)
{
  struct Case
  {
    int additionsOf30;
    float extra; // added after the 30 ms samples when > 0
    float average;
  };
  const Case cases[] = {
    { 1, 0.0f, 1.0f }, { 15, 0.0f, 15.0f }, { 30, 0.0f, 30.0f }, { 30, 60.0f, 31.0f }, { 45, 60.0f, 31.0f }
  };
  for (const Case& tc : cases) {
    Timing t;
    for (int i = 0; i < tc.additionsOf30; ++i) {
      t.AddDuration(30.0f);
    }
    if (tc.extra > 0.0f) {
      t.AddDuration(tc.extra);
    }
    EXPECT_NEAR(t.m_average, tc.average, 1e-4f) << tc.additionsOf30 << " + " << tc.extra;
    EXPECT_EQ(QString::number(static_cast<double>(t.m_average), 'f', 2),
              QString::number(static_cast<double>(tc.average), 'f', 2));
  }
}

TEST(Timing, OldestSampleLeavesTheWindow)
{
  Timing t;
  t.AddDuration(300.0f);
  for (int i = 0; i < 29; ++i) {
    t.AddDuration(0.0f);
  }
  EXPECT_NEAR(t.m_average, 10.0f, 1e-5f);
  EXPECT_FLOAT_EQ(t.m_samples[29], 300.0f);
  t.AddDuration(0.0f);
  EXPECT_NEAR(t.m_average, 0.0f, 1e-6f);
  EXPECT_EQ(t.m_count, 30);
}

TEST(Format, Size3AndPoint3)
{
  struct Case
  {
    glm::vec3 v;
    int decimals;
    const char* size;
    const char* point;
  };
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

TEST(CStatus, SignalsInDeclarationOrder)
{
  const QMetaObject& mo = CStatus::staticMetaObject;
  QStringList signatures;
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
    const QMetaMethod m = mo.method(i);
    if (m.methodType() == QMetaMethod::Signal) {
      signatures << QString::fromLatin1(m.methodSignature());
    }
  }
  const QStringList expected = {
    "RenderBegin()",
    "RenderEnd()",
    "PreRenderFrame()",
    "PostRenderFrame()",
    "RenderPause(bool)",
    "Resize()",
    "LoadPreset(QString)",
    "StatisticChanged(QString,QString,QString,QString,QString)",
    "StatisticChanged(QString,QString,QString,QString)",
    "StatisticChanged(QString,QString,QString)",
  };
  EXPECT_EQ(signatures, expected);
  const int full = mo.indexOfSignal("StatisticChanged(QString,QString,QString,QString,QString)");
  ASSERT_GE(full, 0);
  EXPECT_EQ(mo.method(full).parameterNames(),
            (QList<QByteArray>{ "Group", "Name", "Value", "Unit", "Icon" }));
}

TEST(CStatus, StatisticDefaultsAreEmpty)
{
  CStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
  emit status.StatisticChanged("Performance", "No. Iterations", "12");
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(3).toString(), QString(""));
  EXPECT_EQ(spy.at(0).at(4).toString(), QString(""));
}

namespace {
std::shared_ptr<ImageXYZC>
makeImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c, float sx, float sy, float sz)
{
  const size_t bytes = static_cast<size_t>(x) * y * z * c * 2;
  std::shared_ptr<uint8_t> data = ImageXYZC::allocateSamples(bytes);
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, data, sx, sy, sz);
}
} // namespace

TEST(VolumeInfo, EmitsStatisticsInOrder)
{
  CStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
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
  CStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
  auto image = makeImage(40, 20, 10, 2, 1.0f, 1.0f, 1.0f);
  EmitVolumeInfo(status, "a.tif", *image);
  ASSERT_EQ(spy.count(), 7);
  EXPECT_EQ(spy.at(3).at(2).toString(), QString("[1.00, 0.50, 0.25]"));
}
