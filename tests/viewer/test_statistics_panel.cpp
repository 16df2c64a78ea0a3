// The statistics tree fed by a real status source: nesting, updates by text, expansion,
// and attaching to the current renderer's source only.
#include "renderlib/core/RenderStatus.h"
#include "renderlib/volume/ImageXYZC.h"
#include "support/PathTraceScene.h"
#include "viewer/docks/StatisticsDock.h"
#include "viewer/models/StatusFormat.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// "Group/Name=Value" lines of the whole tree, depth first, for whole-tree comparisons.
QStringList
dump(const QTreeWidgetItem* item, const QString& path)
{
  QStringList lines;
  const QString here = path.isEmpty() ? item->text(0) : path + "/" + item->text(0);
  lines << here + "=" + item->text(1);
  for (int i = 0; i < item->childCount(); ++i) {
    lines << dump(item->child(i), here);
  }
  return lines;
}

QStringList
dump(const QTreeWidget& tree)
{
  QStringList lines;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    lines << dump(tree.topLevelItem(i), "");
  }
  return lines;
}

} // namespace

TEST(StatisticsPanel, GroupsAndPropertiesNestByTheirText)
{
  QStatisticsDockWidget dock;
  EXPECT_EQ(dock.windowTitle(), "Statistics");
  QStatisticsWidget& tree = *dock.statisticsWidget();
  EXPECT_EQ(tree.columnCount(), 2);
  EXPECT_TRUE(tree.isHeaderHidden());
  EXPECT_EQ(dump(tree), (QStringList{ "Performance= ", "Volume= " }));

  RenderStatus status;
  dock.Attach(&status);
  auto volume =
    makeTestVolume(10, 20, 5, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) { return uint16_t(1); });
  emit status.StatisticChanged("Performance", "Render Image", "12.5", "ms", "");
  EmitVolumeInfo(status, "cells.tif", *volume);
  emit status.StatisticChanged("Performance", "Render Image", "13.0", "ms", "");
  emit status.StatisticChanged("Performance", "render image", "1", "", "");
  emit status.StatisticChanged("Camera", "Aperture", "0", "mm", "");

  EXPECT_EQ(dump(tree),
            (QStringList{
              "Performance= ",
              "Performance/Render Image=13.0 ms",
              "Performance/render image=1 ",
              "Volume= ",
              "Volume/File=cells.tif ",
              "Volume/Bounding Box= ",
              "Volume/Bounding Box/Min=[0.00, 0.00, 0.00] ",
              "Volume/Bounding Box/Max=[0.50, 1.00, 0.25] ",
              "Volume/Physical Size=10.00 x 20.00 x 5.00 ",
              "Volume/Resolution=10.00 x 20.00 x 5.00 ",
              "Volume/Spacing=1.00 x 1.00 x 1.00 ",
              "Camera= ",
              "Camera/Aperture=0 mm",
            }));

  // A second volume updates rows of the same names and keeps the others.
  auto second =
    makeTestVolume(4, 4, 4, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) { return uint16_t(1); });
  EmitVolumeInfo(status, "other.tif", *second);
  EXPECT_EQ(tree.findItem("File")->text(1), "other.tif ");
  EXPECT_EQ(tree.findItem("Max")->text(1), "[1.00, 1.00, 1.00] ");
  EXPECT_EQ(dump(tree).size(), 13);

  // The first frame of a new volume opens every group that exists then.
  EXPECT_FALSE(tree.findItem("Bounding Box")->isExpanded());
  emit status.RenderBegin();
  for (const char* name : { "Performance", "Volume", "Bounding Box", "Camera" }) {
    EXPECT_TRUE(tree.findItem(name)->isExpanded()) << name;
  }
  emit status.StatisticChanged("Later", "x", "1", "", "");
  EXPECT_FALSE(tree.findItem("Later")->isExpanded());
}

TEST(StatisticsPanel, FollowsOnlyTheAttachedSource)
{
  QStatisticsWidget tree;
  RenderStatus first;
  auto second = std::make_unique<RenderStatus>();
  tree.Attach(&first);
  tree.Attach(&first); // attaching twice does not double the rows' updates
  emit first.StatisticChanged("Performance", "a", "1", "", "");
  EXPECT_EQ(tree.findItem("Performance")->childCount(), 1);

  // The renderer changed: the old source (still alive) no longer writes.
  tree.Attach(second.get());
  EXPECT_EQ(tree.attachedStatus(), second.get());
  emit first.StatisticChanged("Performance", "b", "1", "", "");
  EXPECT_EQ(tree.findItem("b"), nullptr);
  emit second->StatisticChanged("Performance", "c", "2", "", "");
  EXPECT_NE(tree.findItem("c"), nullptr);

  // A source destroyed with its renderer detaches itself.
  second.reset();
  EXPECT_EQ(tree.attachedStatus(), nullptr);
  tree.Attach(&first);
  emit first.StatisticChanged("Performance", "d", "1", "", "");
  EXPECT_NE(tree.findItem("d"), nullptr);
  tree.Attach(nullptr);
  emit first.StatisticChanged("Performance", "e", "1", "", "");
  EXPECT_EQ(tree.findItem("e"), nullptr);
}
