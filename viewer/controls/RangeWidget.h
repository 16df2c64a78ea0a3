#pragma once

#include <QColor>
#include <QWidget>

// A slider with two handles over an integer range, for a [first, second] interval.
// The handles may cross; neither value is limited by the other. GUI thread only.
class RangeWidget : public QWidget
{
  Q_OBJECT

public:
  explicit RangeWidget(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  int minimum() const { return m_minimum; }
  int maximum() const { return m_maximum; }
  int firstValue() const { return m_firstValue; }
  int secondValue() const { return m_secondValue; }
  Qt::Orientation orientation() const { return m_orientation; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

  // Handle rectangle for a value, in widget coordinates.
  QRectF handleRect(int value) const;
  QRectF firstHandleRect() const { return handleRect(m_firstValue); }
  QRectF secondHandleRect() const { return handleRect(m_secondValue); }
  bool firstHandleHovered() const { return m_firstHovered; }
  bool secondHandleHovered() const { return m_secondHovered; }

signals:
  void firstValueChanged(int firstValue);
  void secondValueChanged(int secondValue);
  void rangeChanged(int min, int max);
  void sliderPressed();
  void sliderReleased();

public slots:
  // Clamp to [minimum, maximum], store, repaint; unless BlockSignals, emit the
  // matching signal, also when the value is unchanged.
  void setFirstValue(int firstValue, bool BlockSignals = false);
  void setSecondValue(int secondValue, bool BlockSignals = false);
  // A minimum above the maximum (or a maximum below the minimum) swaps the two ends.
  // Values outside the new range are pulled in and reported; rangeChanged follows.
  void setMinimum(int min);
  void setMaximum(int max);
  // setMinimum then setMaximum: rangeChanged is emitted twice.
  void setRange(int min, int max);
  void setOrientation(Qt::Orientation orientation);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  // Track length available to a handle's leading edge: width (or height) minus the
  // handle width, never below 1.
  int travel() const;
  // Value whose handle's leading edge sits at the given position along the track.
  int valueAt(int position) const;
  int along(const QPoint& p) const;
  void updateHover(const QPoint& p);

  Qt::Orientation m_orientation;
  int m_handleWidth = 8;
  int m_handleHeight = 20;
  int m_minimum = 0;
  int m_maximum = 100;
  int m_firstValue = 10;
  int m_secondValue = 90;
  bool m_firstPressed = false;
  bool m_secondPressed = false;
  bool m_firstHovered = false;
  bool m_secondHovered = false;
  // Pointer position minus the pressed handle's leading edge at the press, so a grab
  // does not make the handle jump under the pointer.
  int m_grabOffset = 0;
  QColor m_firstColor;
  QColor m_secondColor;
};
