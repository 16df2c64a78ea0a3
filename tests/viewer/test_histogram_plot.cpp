// The histogram plot's geometry (bars, window, table), its edge drags, a constant
// channel, and painting at a device pixel ratio of 2.
#include "viewer/controls/HistogramPlot.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kEps = 1e-9;

// 258 × 82 gives a plot area of 256 × 80 starting at (1, 1).
struct PlotFixture : ::testing::Test
{
  QHistogramPlot plot;
  void SetUp() override
  {
    plot.resize(258, 82);
    std::vector<uint32_t> counts(256, 0);
    counts[10] = 1000;
    counts[200] = 9;
    plot.setCounts(counts);
    std::vector<float> lut(256);
    for (int i = 0; i < 256; ++i) {
      lut[i] = i / 255.0f;
    }
    plot.setLut(lut);
    plot.setWindowLevel(0.5, 0.5);
  }
  void mouse(QEvent::Type type, double x, Qt::MouseButtons held)
  {
    const QPointF p(x, 40.0);
    QMouseEvent e(type,
                  p,
                  plot.mapToGlobal(p.toPoint()),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held,
                  Qt::NoModifier);
    QApplication::sendEvent(&plot, &e);
  }
};

} // namespace

TEST_F(PlotFixture, BarsAreLogScaledAndCentredOnTheirBins)
{
  EXPECT_EQ(plot.plotRect(), QRectF(1, 1, 256, 80));
  // The fullest bin fills the height.
  const QRectF full = plot.barRect(10);
  EXPECT_NEAR(full.left(), 1 + 9.5 / 255 * 256, kEps);
  EXPECT_NEAR(full.right(), 1 + 10.5 / 255 * 256, kEps);
  EXPECT_NEAR(full.top(), 1.0, kEps);
  EXPECT_NEAR(full.bottom(), 81.0, kEps);
  // 9 samples: log(10) / log(1001) of the height.
  const QRectF small = plot.barRect(200);
  EXPECT_NEAR(small.height(), std::log(10.0) / std::log(1001.0) * 80.0, 1e-6);
  EXPECT_NEAR(small.bottom(), 81.0, kEps);
  // Empty bins and bins past the end draw nothing.
  EXPECT_TRUE(plot.barRect(11).isNull());
  EXPECT_TRUE(plot.barRect(300).isNull());
  // The first and last bins are half bins at the plot's edges.
  std::vector<uint32_t> ends(256, 0);
  ends[0] = ends[255] = 5;
  plot.setCounts(ends);
  EXPECT_NEAR(plot.barRect(0).left(), 1.0, kEps);
  EXPECT_NEAR(plot.barRect(255).right(), 257.0, kEps);
}

TEST_F(PlotFixture, WindowAndTableSitOnTheSameAxis)
{
  const QRectF w = plot.windowRect();
  EXPECT_NEAR(w.left(), 1 + 0.25 * 256, kEps);
  EXPECT_NEAR(w.right(), 1 + 0.75 * 256, kEps);
  EXPECT_NEAR(w.height(), 80.0, kEps);

  const QPolygonF line = plot.lutPolyline();
  ASSERT_EQ(line.size(), 256);
  EXPECT_NEAR(line.first().x(), 1.0, kEps);
  EXPECT_NEAR(line.first().y(), 81.0, kEps);
  EXPECT_NEAR(line.last().x(), 257.0, kEps);
  EXPECT_NEAR(line.last().y(), 1.0, 1e-5);

  // A window reaching past the data range is clipped to the plot.
  plot.setWindowLevel(1.0, 0.9);
  EXPECT_NEAR(plot.windowRect().left(), 1 + 0.4 * 256, 1e-9);
  EXPECT_NEAR(plot.windowRect().right(), 257.0, kEps);
  // A NaN window is not drawn and cannot be grabbed.
  plot.setWindowLevel(std::nan(""), 0.5);
  EXPECT_TRUE(plot.windowRect().isNull());
  EXPECT_EQ(plot.hitTest(100), QHistogramPlot::Drag::None);
}

TEST_F(PlotFixture, DraggingAnEdgeAsksForWindowAndLevel)
{
  QSignalSpy spy(&plot, SIGNAL(windowLevelChanged(double, double)));
  const double lowX = 1 + 0.25 * 256;
  EXPECT_EQ(plot.hitTest(lowX + 3), QHistogramPlot::Drag::Low);
  EXPECT_EQ(plot.hitTest(lowX + 40), QHistogramPlot::Drag::Move);
  EXPECT_EQ(plot.hitTest(10), QHistogramPlot::Drag::None);

  // Low edge from 0.25 to 0.125: window 0.625, level 0.4375.
  mouse(QEvent::MouseButtonPress, lowX, Qt::LeftButton);
  mouse(QEvent::MouseMove, 1 + 0.125 * 256, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 1 + 0.125 * 256, Qt::NoButton);
  ASSERT_EQ(spy.count(), 1);
  QList<QVariant> args = spy.takeFirst();
  EXPECT_NEAR(args.at(0).toDouble(), 0.625, 1e-12);
  EXPECT_NEAR(args.at(1).toDouble(), 0.4375, 1e-12);

  // The high edge cannot pass the low one: the window stays at its minimum.
  plot.setWindowLevel(0.5, 0.5);
  mouse(QEvent::MouseButtonPress, 1 + 0.75 * 256, Qt::LeftButton);
  mouse(QEvent::MouseMove, 1 + 0.1 * 256, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 1 + 0.1 * 256, Qt::NoButton);
  ASSERT_EQ(spy.count(), 1);
  args = spy.takeFirst();
  EXPECT_NEAR(args.at(0).toDouble(), QHistogramPlot::kMinWindow, 1e-12);
  EXPECT_NEAR(args.at(1).toDouble(), 0.25 + QHistogramPlot::kMinWindow / 2, 1e-12);

  // Inside the window: the level moves, the width stays.
  plot.setWindowLevel(0.5, 0.5);
  mouse(QEvent::MouseButtonPress, 1 + 0.5 * 256, Qt::LeftButton);
  mouse(QEvent::MouseMove, 1 + 0.625 * 256, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 1 + 0.625 * 256, Qt::NoButton);
  ASSERT_EQ(spy.count(), 1);
  args = spy.takeFirst();
  EXPECT_NEAR(args.at(0).toDouble(), 0.5, 1e-12);
  EXPECT_NEAR(args.at(1).toDouble(), 0.625, 1e-12);

  // Moves without a button never edit.
  mouse(QEvent::MouseMove, 30, Qt::NoButton);
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(PlotFixture, ConstantChannelDrawsWithoutNaN)
{
  // Every sample in bin 0, window 0 at level 0 (what the percentile table gives).
  std::vector<uint32_t> counts(256, 0);
  counts[0] = 4096;
  plot.setCounts(counts);
  plot.setLut(std::vector<float>(256, 1.0f));
  plot.setWindowLevel(0.0, 0.0);
  const QRectF bar = plot.barRect(0);
  EXPECT_NEAR(bar.left(), 1.0, kEps);
  EXPECT_NEAR(bar.height(), 80.0, kEps);
  const QRectF w = plot.windowRect();
  EXPECT_TRUE(std::isfinite(w.left()) && std::isfinite(w.right()));
  EXPECT_NEAR(w.width(), 0.0, kEps);
  for (const QPointF& p : plot.lutPolyline()) {
    ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
  }
  // No counts at all: nothing to scale, no bars.
  plot.setCounts(std::vector<uint32_t>(256, 0));
  EXPECT_TRUE(plot.barRect(0).isNull());
  plot.repaint();
}

TEST_F(PlotFixture, PaintsTheSameGeometryAtPixelRatioTwo)
{
  QImage image(plot.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  image.fill(Qt::transparent);
  plot.setLut({});
  plot.setWindowLevel(std::nan(""), 0.5);
  plot.render(&image);
  const QColor bar = plot.palette().color(QPalette::Mid);
  const QColor base = plot.palette().color(QPalette::Base);
  // Bin 10's bar, in device pixels: centre x ≈ 2 × (1 + 10 / 255 × 256).
  const int x = static_cast<int>(2 * (1 + 10.0 / 255 * 256));
  EXPECT_EQ(image.pixel(x, 2 * 40), bar.rgb());
  // Bin 200's short bar leaves the upper part of its column empty.
  const int x200 = static_cast<int>(2 * (1 + 200.0 / 255 * 256));
  EXPECT_EQ(image.pixel(x200, 2 * 78), bar.rgb());
  EXPECT_EQ(image.pixel(x200, 2 * 10), base.rgb());
}
