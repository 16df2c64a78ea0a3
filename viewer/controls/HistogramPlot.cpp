/*
 * Draws a histogram, lookup table and window on one horizontal axis and turns mouse drags into new
 * window and level values. The setters store data and schedule a repaint, and the geometry
 * functions work from plotRect. Painting and hit testing share windowRect, so what can be grabbed
 * matches what is seen. A press records the kind of drag and the edges at that moment, each move
 * computes its result from that record, and a release clears the kind.
 */
#include "viewer/controls/HistogramPlot.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// NaN passes through unchanged because both comparisons are false, so callers test for finite
// values first where NaN can occur.
double
clampUnit(double v)
{
  return std::min(std::max(v, 0.0), 1.0);
}
} // namespace

QHistogramPlot::QHistogramPlot(QWidget* parent)
  : QWidget(parent)
{
  // Without tracking, moves arrive only while a button is held and the hover cursor could not
  // change.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void
QHistogramPlot::setCounts(std::vector<uint32_t> counts)
{
  m_counts = std::move(counts);
  uint32_t most = 0;
  for (uint32_t c : m_counts) {
    most = std::max(most, c);
  }
  // Cached here so barRect need not scan the counts again. It stays 0 for an empty or all-zero
  // histogram, which barRect takes as nothing to draw.
  m_logMax = std::log1p(static_cast<double>(most));
  update();
}

void
QHistogramPlot::setLut(std::vector<float> lut)
{
  m_lut = std::move(lut);
  update();
}

void
QHistogramPlot::setWindowLevel(double window, double level)
{
  // Stored as given, even outside 0 to 1 or not finite; clipping happens only in windowRect.
  m_window = window;
  m_level = level;
  update();
}

QSize
QHistogramPlot::sizeHint() const
{
  return QSize(256, 80);
}

QSize
QHistogramPlot::minimumSizeHint() const
{
  return QSize(64, 80);
}

QRectF
QHistogramPlot::plotRect() const
{
  return QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0);
}

double
QHistogramPlot::xOf(double fraction) const
{
  const QRectF r = plotRect();
  return r.left() + fraction * r.width();
}

// Inverse of xOf, not clamped: a pointer left of the plot gives a negative fraction. The width
// test avoids dividing by zero in a very narrow widget.
double
QHistogramPlot::fractionAt(double x) const
{
  const QRectF r = plotRect();
  return r.width() > 0.0 ? (x - r.left()) / r.width() : 0.0;
}

QRectF
QHistogramPlot::barRect(size_t bin) const
{
  if (bin >= m_counts.size() || m_counts[bin] == 0 || !(m_logMax > 0.0)) {
    return QRectF();
  }
  const QRectF r = plotRect();
  double from = 0.0;
  double to = 1.0;
  if (m_counts.size() > 1) {
    // Bins are centred on their fractions, so the first and last are cut to half width. With 5
    // bins the step is 0.25: bin 0 covers 0 to 0.125, bin 1 covers 0.125 to 0.375.
    const double step = 1.0 / static_cast<double>(m_counts.size() - 1);
    from = clampUnit((static_cast<double>(bin) - 0.5) * step);
    to = clampUnit((static_cast<double>(bin) + 0.5) * step);
  }
  // With a fullest bin of 999, a count of 9 gets log(10) / log(1000), a third of the height, where
  // a linear scale would give under 1%.
  const double h = std::log1p(static_cast<double>(m_counts[bin])) / m_logMax * r.height();
  return QRectF(QPointF(xOf(from), r.bottom() - h), QPointF(xOf(to), r.bottom()));
}

bool
QHistogramPlot::windowFinite() const
{
  return std::isfinite(m_window) && std::isfinite(m_level);
}

QRectF
QHistogramPlot::windowRect() const
{
  if (!windowFinite()) {
    return QRectF();
  }
  const QRectF r = plotRect();
  // Ordering the edges keeps the rectangle's width from going negative if the window is negative.
  // An edge beyond the data range is drawn, and can be grabbed, at the plot border.
  const double lo = clampUnit(std::min(low(), high()));
  const double hi = clampUnit(std::max(low(), high()));
  return QRectF(QPointF(xOf(lo), r.top()), QPointF(xOf(hi), r.bottom()));
}

QPolygonF
QHistogramPlot::lutPolyline() const
{
  QPolygonF line;
  const QRectF r = plotRect();
  const size_t n = m_lut.size();
  for (size_t i = 0; i < n; ++i) {
    const double f = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    // A non-finite entry is drawn at the bottom, so NaN never reaches the painter as a coordinate.
    const double v = std::isfinite(m_lut[i]) ? clampUnit(m_lut[i]) : 0.0;
    line << QPointF(xOf(f), r.bottom() - v * r.height());
  }
  return line;
}

QHistogramPlot::Drag
QHistogramPlot::hitTest(double x) const
{
  if (!windowFinite()) {
    return Drag::None;
  }
  const QRectF w = windowRect();
  const double toLow = std::abs(x - w.left());
  const double toHigh = std::abs(x - w.right());
  if (toLow <= kGrabDistance || toHigh <= kGrabDistance) {
    if (toLow < toHigh) {
      return Drag::Low;
    }
    if (toHigh < toLow) {
      return Drag::High;
    }
    // Both edges under the pointer (a narrow window): the side of the pointer decides.
    return x >= w.right() ? Drag::High : Drag::Low;
  }
  if (x > w.left() && x < w.right()) {
    return Drag::Move;
  }
  return Drag::None;
}

void
QHistogramPlot::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QRectF r = plotRect();
  painter.fillRect(r, palette().color(QPalette::Base));

  const QColor barColor = palette().color(QPalette::Mid);
  for (size_t k = 0; k < m_counts.size(); ++k) {
    const QRectF bar = barRect(k);
    if (!bar.isNull()) {
      // At least one device pixel wide, so a lone bin of a wide range stays visible.
      painter.fillRect(bar.adjusted(0.0, 0.0, bar.width() < 1.0 ? 1.0 : 0.0, 0.0), barColor);
    }
  }

  const QRectF w = windowRect();
  QColor highlight = palette().color(QPalette::Highlight);
  // A QRectF is null only when width and height are both zero, so a zero-width window still gets
  // its edge lines.
  if (!w.isNull()) {
    QColor shade = highlight;
    shade.setAlpha(50);
    painter.fillRect(w, shade);
  }

  painter.setRenderHint(QPainter::Antialiasing);
  const QPolygonF line = lutPolyline();
  if (!line.isEmpty()) {
    painter.setPen(QPen(QColor(230, 120, 0), 1.5));
    painter.drawPolyline(line);
  }
  if (!w.isNull()) {
    painter.setPen(QPen(highlight, 2.0));
    painter.drawLine(QPointF(w.left(), r.top()), QPointF(w.left(), r.bottom()));
    painter.drawLine(QPointF(w.right(), r.top()), QPointF(w.right(), r.bottom()));
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(palette().color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the one-pixel frame on pixel centres, just outside the plot area.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void
QHistogramPlot::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_drag = hitTest(event->localPos().x());
  m_pressFraction = fractionAt(event->localPos().x());
  // The unclipped edges are kept, so moving a window that reaches past the plot does not shrink
  // it.
  m_pressLow = low();
  m_pressHigh = high();
  event->accept();
}

void
QHistogramPlot::mouseMoveEvent(QMouseEvent* event)
{
  // A press that grabbed nothing also lands here, so dragging from empty space only updates the
  // cursor.
  if (m_drag == Drag::None || !(event->buttons() & Qt::LeftButton)) {
    const Drag over = hitTest(event->localPos().x());
    setCursor(over == Drag::Low || over == Drag::High ? Qt::SizeHorCursor
              : over == Drag::Move                    ? Qt::OpenHandCursor
                                                      : Qt::ArrowCursor);
    return;
  }
  const double f = clampUnit(fractionAt(event->localPos().x()));
  double lo = m_pressLow;
  double hi = m_pressHigh;
  switch (m_drag) {
    case Drag::Low:
      // The dragged edge stops kMinWindow short of the fixed one: with the high edge at 0.6 and
      // the pointer at 0.9, low becomes 0.599.
      lo = std::min(f, hi - kMinWindow);
      break;
    case Drag::High:
      hi = std::max(f, lo + kMinWindow);
      break;
    case Drag::Move: {
      // The window keeps its width; its centre stays on the data range.
      const double level = clampUnit((m_pressLow + m_pressHigh) * 0.5 + (f - m_pressFraction));
      // Edges 0.2 and 0.6 pressed at 0.5 and dragged to 0.7 give level 0.6 and half 0.2, so the
      // new edges are 0.4 and 0.8.
      const double half = (m_pressHigh - m_pressLow) * 0.5;
      lo = level - half;
      hi = level + half;
      break;
    }
    case Drag::None:
      return;
  }
  m_window = hi - lo;
  m_level = (lo + hi) * 0.5;
  update();
  // Listeners may call setWindowLevel from here; the next move starts from the press record, so
  // their adjustments do not build up during the drag.
  emit windowLevelChanged(m_window, m_level);
}

void
QHistogramPlot::mouseReleaseEvent(QMouseEvent* event)
{
  m_drag = Drag::None;
  QWidget::mouseReleaseEvent(event);
}
