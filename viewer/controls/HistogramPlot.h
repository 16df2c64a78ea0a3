#pragma once

#include <QColor>
#include <QPolygonF>
#include <QWidget>

#include <cstdint>
#include <vector>

// A channel's histogram drawn behind its window and lookup table. The horizontal axis
// is the fraction of the channel's data range (0 at its minimum, 1 at its maximum),
// the same axis window, level and the table use: bin k of B is centred at k / (B − 1)
// and table entry i of n at i / (n − 1). Bar heights are log(1 + count) scaled so the
// fullest bin fills the plot; the table is drawn over them from 0 (bottom) to 1 (top);
// the window [level − window / 2, level + window / 2] is shaded, its edges marked.
//
// The setters only show values and never emit. Dragging a window edge (or the inside
// of the window, which moves the level) emits windowLevelChanged; whoever listens
// applies it and shows the applied values back with setWindowLevel. GUI thread only.
class QHistogramPlot : public QWidget
{
  Q_OBJECT

public:
  // Smallest window a drag makes.
  static constexpr double kMinWindow = 0.001;
  // How close to an edge, in logical pixels, a press grabs it.
  static constexpr double kGrabDistance = 5.0;

  enum class Drag
  {
    None,
    Low,
    High,
    Move
  };

  explicit QHistogramPlot(QWidget* parent = nullptr);

  void setCounts(std::vector<uint32_t> counts);
  void setLut(std::vector<float> lut);
  void setWindowLevel(double window, double level);

  const std::vector<uint32_t>& counts() const { return m_counts; }
  double window() const { return m_window; }
  double level() const { return m_level; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Geometry in widget coordinates (logical pixels), as painted.
  QRectF plotRect() const;
  double xOf(double fraction) const;
  double fractionAt(double x) const;
  // The bar of one bin; empty for an empty bin or a histogram without counts.
  QRectF barRect(size_t bin) const;
  // The shaded window, clipped to the plot; null when the window is not finite.
  QRectF windowRect() const;
  // The table as a polyline over the plot (empty without a table).
  QPolygonF lutPolyline() const;
  // What a press at x would grab.
  Drag hitTest(double x) const;

signals:
  // The user dragged the window: the window and level it asks for (fractions).
  void windowLevelChanged(double window, double level);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool windowFinite() const;
  double low() const { return m_level - m_window * 0.5; }
  double high() const { return m_level + m_window * 0.5; }

  std::vector<uint32_t> m_counts;
  std::vector<float> m_lut;
  double m_window = 1.0;
  double m_level = 0.5;
  double m_logMax = 0.0;

  Drag m_drag = Drag::None;
  double m_pressFraction = 0.0;
  double m_pressLow = 0.0;
  double m_pressHigh = 1.0;
};
