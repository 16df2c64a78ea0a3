/*
 * Turns statistic signals into rows of a two-column tree. Attach chooses the status source that
 * feeds the slots. OnStatisticChanged then looks up the group by its text anywhere in the tree and
 * either rewrites a child's value or appends a row. Because the lookup goes by text alone, a row
 * added under one group can later act as a group itself.
 */
#include "viewer/docks/StatisticsDock.h"

#include "renderlib/core/RenderStatus.h"

#include <QHeaderView>

namespace {
QTreeWidgetItem*
findDepthFirst(QTreeWidgetItem* item, const QString& text)
{
  // The item is tested before its children, so a parent wins over a descendant that shows the same
  // text.
  if (item->text(0) == text) {
    return item;
  }
  for (int i = 0; i < item->childCount(); ++i) {
    if (QTreeWidgetItem* hit = findDepthFirst(item->child(i), text)) {
      return hit;
    }
  }
  return nullptr;
}
} // namespace

QStatisticsWidget::QStatisticsWidget(QWidget* parent)
  : QTreeWidget(parent)
{
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setToolTip("Statistics");
  setStatusTip("Statistics");
  setColumnCount(2);
  setHeaderLabels({ "Property", "Value" });
  setColumnWidth(0, 160);
  setColumnWidth(1, 250);
  header()->hide();
  addTopLevelItem(new QTreeWidgetItem(QStringList{ "Performance", " " }));
  addTopLevelItem(new QTreeWidgetItem(QStringList{ "Volume", " " }));
}

QSize
QStatisticsWidget::sizeHint() const
{
  return QSize(250, 900);
}

void
QStatisticsWidget::Attach(RenderStatus* status)
{
  if (status == m_status) {
    return;
  }
  if (m_status) {
    // The null signal and null slot act as wildcards: both connections made below are dropped,
    // while other receivers of the old source keep theirs. A destroyed source reads as null
    // through the QPointer and does not get here.
    disconnect(m_status, nullptr, this, nullptr);
  }
  m_status = status;
  if (!m_status) {
    return;
  }
  connect(m_status, &RenderStatus::StatisticChanged, this, &QStatisticsWidget::OnStatisticChanged);
  connect(m_status, &RenderStatus::RenderBegin, this, &QStatisticsWidget::OnRenderBegin);
}

QTreeWidgetItem*
QStatisticsWidget::findItem(const QString& text) const
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* hit = findDepthFirst(topLevelItem(i), text)) {
      return hit;
    }
  }
  return nullptr;
}

void
QStatisticsWidget::OnStatisticChanged(const QString& Group,
                                      const QString& Name,
                                      const QString& Value,
                                      const QString& Unit,
                                      const QString&)
{
  const QString shown = Value + " " + Unit;
  QTreeWidgetItem* group = findItem(Group);
  if (!group) {
    group = new QTreeWidgetItem(QStringList{ Group, " " });
    addTopLevelItem(group);
  } else {
    bool found = false;
    // There is no early exit, so if several children share the name, all of them get the new
    // value.
    for (int i = 0; i < group->childCount(); ++i) {
      QTreeWidgetItem* child = group->child(i);
      if (child->text(0) == Name) {
        child->setText(1, shown);
        found = true;
      }
    }
    if (found) {
      return;
    }
  }
  // Reached for a new group or a new name. After "Bounding Box" has been added under "Volume", a
  // "Min" sent to group "Bounding Box" lands here and nests below that row.
  group->addChild(new QTreeWidgetItem(QStringList{ Name, shown }));
}

void
QStatisticsWidget::OnRenderBegin()
{
  expandAll();
}

QStatisticsDockWidget::QStatisticsDockWidget(QWidget* parent)
  : QDockWidget(parent)
  , m_statistics(new QStatisticsWidget(this))
{
  setWindowTitle("Statistics");
  setObjectName("statisticsDock");
  setWidget(m_statistics);
}

void
QStatisticsDockWidget::Attach(RenderStatus* status)
{
  m_statistics->Attach(status);
}
