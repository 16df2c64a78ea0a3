#pragma once

#include <QDockWidget>
#include <QPointer>
#include <QTreeWidget>

#include "renderlib/core/RenderStatus.h"

// A two-column tree of the statistics a renderer and the volume loader publish: groups
// are top-level items ("Performance" and "Volume" exist from the start), properties
// their children, found and updated by their displayed text. A property can serve as
// a group ("Bounding Box" under "Volume" holds "Min" and "Max"). Rows are never
// removed. GUI thread only.
class QStatisticsWidget : public QTreeWidget
{
  Q_OBJECT

public:
  explicit QStatisticsWidget(QWidget* parent = nullptr);

  QSize sizeHint() const override;

  // Listens to a renderer's status source instead of the previous one (whose
  // connections are dropped, so a renderer kept alive elsewhere no longer writes
  // here). Null only detaches. The source is not owned; its destruction detaches it.
  void Attach(RenderStatus* status);
  RenderStatus* attachedStatus() const { return m_status; }

  // The first item, depth first in display order, whose column 0 reads text exactly.
  QTreeWidgetItem* findItem(const QString& text) const;

public slots:
  // Icon is not used.
  void OnStatisticChanged(const QString& Group,
                          const QString& Name,
                          const QString& Value,
                          const QString& Unit,
                          const QString& Icon);
  // Expands every item that exists now.
  void OnRenderBegin();

private:
  QPointer<RenderStatus> m_status;
};

// The right dock below the camera dock, titled "Statistics". Takes only its parent and
// owns its tree; the main window attaches the tree to the current renderer's status
// source after every open and every renderer change. GUI thread only.
class QStatisticsDockWidget : public QDockWidget
{
  Q_OBJECT

public:
  explicit QStatisticsDockWidget(QWidget* parent = nullptr);

  QStatisticsWidget* statisticsWidget() const { return m_statistics; }
  // Forwards to the tree.
  void Attach(RenderStatus* status);

private:
  QStatisticsWidget* m_statistics;
};
