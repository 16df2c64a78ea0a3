/*
 * Checks a sliding average of durations and the signals a Qt status object declares. The timing
 * tests feed a fresh Timing through AddDuration and read its fields; the status tests read the
 * meta-object or spy on an emitted signal.
 */
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/RenderStatus.h"
#include "renderlib/core/Timing.h"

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
  // The sum is divided by the full window of 30 even while the window fills, so 15 samples of 30
  // give 450 / 30 = 15. Once it is full, a 60 displaces one 30: (29 * 30 + 60) / 30 = 31.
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
  // The newest sample sits at index 0, so the first one has now reached the last slot and drops
  // out on the next addition.
  EXPECT_FLOAT_EQ(t.m_samples[29], 300.0f);
  t.AddDuration(0.0f);
  EXPECT_NEAR(t.m_average, 0.0f, 1e-6f);
  EXPECT_EQ(t.m_count, 30);
}

TEST(RenderStatus, SignalsInDeclarationOrder)
{
  const QMetaObject& mo = RenderStatus::staticMetaObject;
  QStringList signatures;
  // Starting at methodOffset skips the methods inherited from QObject.
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
    const QMetaMethod m = mo.method(i);
    if (m.methodType() == QMetaMethod::Signal) {
      signatures << QString::fromLatin1(m.methodSignature());
    }
  }
  // A signal with default arguments also gets an entry for each shorter form, right after the full
  // one.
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

TEST(RenderStatus, StatisticDefaultsAreEmpty)
{
  RenderStatus status;
  QSignalSpy spy(
    &status,
    SIGNAL(StatisticChanged(const QString&, const QString&, const QString&, const QString&, const QString&)));
  // C++ fills in the two omitted arguments here, so the five-argument signal fires.
  emit status.StatisticChanged("Performance", "No. Iterations", "12");
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(3).toString(), QString(""));
  EXPECT_EQ(spy.at(0).at(4).toString(), QString(""));
}
