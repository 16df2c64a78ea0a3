/*
 * A slider with two handles that select two integers within a range. handleRect maps a value to
 * pixels and valueAt maps pixels back, both using travel as the pixel length, so painting, hit
 * testing and dragging agree. Setters clamp to the range and emit unless told not to. A press
 * marks one handle and stores where it was gripped, moves turn the pointer into that handle's
 * value, and a release clears the marks. The two values are not kept in order, so the handles may
 * cross.
 */
#include "viewer/controls/RangeWidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

RangeWidget::RangeWidget(Qt::Orientation orientation, QWidget* parent)
  : QWidget(parent)
  , m_orientation(orientation)
{
  // Hover highlighting needs move events while no button is down.
  setMouseTracking(true);
  const QColor highlight = style()->standardPalette().color(QPalette::Highlight);
  m_firstColor = highlight;
  m_secondColor = highlight;
}

QSize
RangeWidget::minimumSizeHint() const
{
  return QSize(m_handleHeight, m_handleHeight);
}

QSize
RangeWidget::sizeHint() const
{
  return m_orientation == Qt::Horizontal ? QSize(120, m_handleHeight) : QSize(m_handleHeight, 120);
}

// Pixels a handle's leading edge can move: the widget's length less one handle, so at the maximum
// the handle ends at the widget's edge. At least 1, because valueAt divides by it.
int
RangeWidget::travel() const
{
  const int length = m_orientation == Qt::Horizontal ? width() : height();
  return std::max(1, length - m_handleWidth);
}

QRectF
RangeWidget::handleRect(int value) const
{
  const int64_t distance = std::llabs(static_cast<int64_t>(m_maximum) - m_minimum);
  // An empty range puts every value at the start instead of dividing by zero.
  const double scale = distance > 0 ? static_cast<double>(travel()) / static_cast<double>(distance) : 0.0;
  // Subtracting in double avoids int overflow on wide ranges. With a travel of 100 and a range of
  // 0 to 50, value 25 sits at offset 50. In a vertical widget the minimum is at the top.
  const double offset = (static_cast<double>(value) - m_minimum) * scale;
  if (m_orientation == Qt::Horizontal) {
    return QRectF(offset, (height() - m_handleHeight) / 2, m_handleWidth, m_handleHeight);
  }
  return QRectF((width() - m_handleHeight) / 2, offset, m_handleHeight, m_handleWidth);
}

int
RangeWidget::along(const QPoint& p) const
{
  return m_orientation == Qt::Horizontal ? p.x() : p.y();
}

// Takes the position of a handle's leading edge, not of the pointer. The result can lie outside
// the range: with range 0 to 50 and travel 100, position 70 gives 35 but -10 gives -5, so the
// caller must clamp.
int
RangeWidget::valueAt(int position) const
{
  const int64_t distance = std::llabs(static_cast<int64_t>(m_maximum) - m_minimum);
  // Integer arithmetic, cut toward zero; 64 bits so large ranges cannot overflow.
  const int64_t v = static_cast<int64_t>(m_minimum) + distance * position / travel();
  // Limited before narrowing, since a position far outside the widget can exceed what an int
  // holds.
  return static_cast<int>(
    std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void
RangeWidget::setFirstValue(int firstValue, bool BlockSignals)
{
  // std::clamp requires its lower bound not to exceed the upper, so the range must stay ordered.
  m_firstValue = std::clamp(firstValue, m_minimum, m_maximum);
  update();
  if (!BlockSignals) {
    emit firstValueChanged(m_firstValue);
  }
}

void
RangeWidget::setSecondValue(int secondValue, bool BlockSignals)
{
  m_secondValue = std::clamp(secondValue, m_minimum, m_maximum);
  update();
  if (!BlockSignals) {
    emit secondValueChanged(m_secondValue);
  }
}

void
RangeWidget::setMinimum(int min)
{
  if (min > m_maximum) {
    // A minimum above the maximum trades places with it: on 0 to 100, setting 150 gives 100 to
    // 150. This keeps the bounds ordered for std::clamp.
    std::swap(min, m_maximum);
  }
  m_minimum = min;
  update();
  // Values left below the new minimum are raised and reported before rangeChanged, so its
  // listeners find both already inside the range.
  if (m_firstValue < m_minimum) {
    m_firstValue = m_minimum;
    emit firstValueChanged(m_firstValue);
  }
  if (m_secondValue < m_minimum) {
    m_secondValue = m_minimum;
    emit secondValueChanged(m_secondValue);
  }
  emit rangeChanged(m_minimum, m_maximum);
}

void
RangeWidget::setMaximum(int max)
{
  if (max < m_minimum) {
    // Mirror of setMinimum: on 0 to 100, setting -20 gives -20 to 0, and larger values drop to 0.
    std::swap(max, m_minimum);
  }
  m_maximum = max;
  update();
  if (m_firstValue > m_maximum) {
    m_firstValue = m_maximum;
    emit firstValueChanged(m_firstValue);
  }
  if (m_secondValue > m_maximum) {
    m_secondValue = m_maximum;
    emit secondValueChanged(m_secondValue);
  }
  emit rangeChanged(m_minimum, m_maximum);
}

void
RangeWidget::setRange(int min, int max)
{
  setMinimum(min);
  setMaximum(max);
}

void
RangeWidget::setOrientation(Qt::Orientation orientation)
{
  if (orientation == m_orientation) {
    return;
  }
  m_orientation = orientation;
  // The size hints depend on orientation, so the layout has to ask for them again.
  updateGeometry();
  update();
}

void
RangeWidget::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QRectF first = firstHandleRect();
  const QRectF second = secondHandleRect();
  QRectF span;
  if (m_orientation == Qt::Horizontal) {
    // An outlined rectangle covers one pixel more than its size, hence the width less 1.
    painter.drawRect(QRect(0, (height() - m_handleWidth) / 2, width() - 1, m_handleWidth));
    span = QRectF(QPointF(first.right(), (height() - m_handleWidth) / 2),
                  QPointF(second.left(), (height() - m_handleWidth) / 2 + m_handleWidth + 1));
  } else {
    painter.drawRect(QRect((width() - m_handleWidth) / 2, 0, m_handleWidth, height() - 1));
    span = QRectF(QPointF((width() - m_handleWidth) / 2, first.bottom()),
                  QPointF((width() - m_handleWidth) / 2 + m_handleWidth + 1, second.top()));
  }
  // Crossed handles make the span run backwards; it is filled all the same.
  painter.fillRect(span.normalized(), QColor(Qt::green).darker(150));
  // Handles are painted after the span so they cover it, and the second comes last, which puts it
  // on top where they overlap.
  painter.fillRect(first, m_firstHovered ? m_firstColor.darker(200) : m_firstColor);
  painter.fillRect(second, m_secondHovered ? m_secondColor.darker(200) : m_secondColor);
}

void
RangeWidget::mousePressEvent(QMouseEvent* event)
{
  if (!(event->buttons() & Qt::LeftButton)) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPointF p = event->localPos();
  // The second handle is tested first because it is painted on top.
  if (secondHandleRect().contains(p)) {
    m_secondPressed = true;
    const QRectF r = secondHandleRect();
    // Keeping the distance from the handle's leading edge stops it jumping to the pointer. Gripped
    // at 53 with its edge at 50, the offset is 3, and moving to 73 puts the edge at 70.
    m_grabOffset =
      along(event->pos()) - static_cast<int>(m_orientation == Qt::Horizontal ? r.left() : r.top());
  } else if (firstHandleRect().contains(p)) {
    m_firstPressed = true;
    const QRectF r = firstHandleRect();
    m_grabOffset =
      along(event->pos()) - static_cast<int>(m_orientation == Qt::Horizontal ? r.left() : r.top());
  }
  emit sliderPressed();
}

void
RangeWidget::mouseMoveEvent(QMouseEvent* event)
{
  if (event->buttons() & Qt::LeftButton) {
    const int value = valueAt(along(event->pos()) - m_grabOffset);
    if (m_secondPressed) {
      m_secondValue = std::clamp(value, m_minimum, m_maximum);
      emit secondValueChanged(m_secondValue);
      update();
    } else if (m_firstPressed) {
      setFirstValue(value);
    }
  }
  updateHover(event->pos());
}

void
RangeWidget::mouseReleaseEvent(QMouseEvent* event)
{
  if (m_firstPressed || m_secondPressed) {
    emit sliderReleased();
  }
  m_firstPressed = false;
  m_secondPressed = false;
  // Runs after the marks are cleared, so the highlight again follows the pointer alone.
  updateHover(event->pos());
}

void
RangeWidget::leaveEvent(QEvent*)
{
  // A handle being dragged stays highlighted while the pointer is outside the widget.
  if (!m_firstPressed && !m_secondPressed) {
    m_firstHovered = false;
    m_secondHovered = false;
    update();
  }
}

void
RangeWidget::updateHover(const QPoint& p)
{
  const QPointF q(p);
  // The second handle is settled first because the first one's test reads the result, giving the
  // second priority where they overlap. A pressed handle counts as hovered wherever the pointer
  // is.
  m_secondHovered = m_secondPressed || (!m_firstPressed && secondHandleRect().contains(q));
  m_firstHovered = m_firstPressed || (!m_secondHovered && firstHandleRect().contains(q));
  update();
}
