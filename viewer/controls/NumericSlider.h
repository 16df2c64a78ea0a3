#pragma once

#include <QDoubleSpinBox>
#include <QSlider>
#include <QWidget>

class QGridLayout;

// A horizontal slider over real values: its integer position is the value times
// kMultiplier, cut toward zero. Never takes keyboard focus and never handles the
// mouse wheel, so wheeling over it scrolls the panel it sits in. GUI thread only.
class QDoubleSlider : public QSlider
{
  Q_OBJECT

public:
  static constexpr double kMultiplier = 10000.0;

  explicit QDoubleSlider(QWidget* parent = nullptr);

  // Integer position of a real value: value × kMultiplier cut toward zero, limited to
  // the int range (NaN gives 0).
  static int positionOf(double value);

  // Integer range min × kMultiplier to max × kMultiplier; the position is clamped into
  // it without any valueChanged; emits rangeChanged(min, max).
  void setRange(double Min, double Max);

signals:
  void valueChanged(double Value);
  void rangeChanged(double Min, double Max);

public slots:
  // Fed by the slider's own valueChanged(int) (a drag, a click on the track, or
  // QSlider::setValue): emits valueChanged(value ÷ kMultiplier). It does not move the
  // slider; code that wants to move it calls setValue(double, bool).
  void setValue(int value);
  // Moves the slider to Value (position cut toward zero) and, unless BlockSignals,
  // emits valueChanged(Value) exactly once, with the exact value rather than the
  // rounded position.
  void setValue(double Value, bool BlockSignals = false);

protected:
  void wheelEvent(QWheelEvent* event) override;
};

// A real-valued spin box that reports only committed values (Enter, focus change,
// arrows), not every keystroke. It handles the mouse wheel only while it has focus,
// so wheeling across a long panel scrolls the panel. GUI thread only.
class QDoubleSpinner : public QDoubleSpinBox
{
  Q_OBJECT

public:
  explicit QDoubleSpinner(QWidget* parent = nullptr);

  // 50 × 20, or as wide as the longest value and suffix need.
  QSize sizeHint() const override;

  // Shows the value (rounded to the decimals, clamped to the range; NaN is ignored). Unless
  // BlockSignals, valueChanged is emitted once when the shown value changed.
  void setValue(double Value, bool BlockSignals = false);

protected:
  void wheelEvent(QWheelEvent* event) override;
};

// A slider and a spin box showing one real value. Moving the slider or committing a
// value in the spin box emits valueChanged once; code shows a model value with
// setValue(x, true), which emits nothing. Changing the range or the decimals clamps
// or rounds the shown value silently (configuration is not an edit). GUI thread only.
class QNumericSlider : public QWidget
{
  Q_OBJECT

public:
  explicit QNumericSlider(QWidget* parent = nullptr);

  void setRange(double min, double max);
  void setDecimals(int decimals);
  // The spin box's step; the slider's step stays one position.
  void setSingleStep(double step);
  void setSuffix(const QString& suffix);
  // Shows x (clamped to the range; NaN shows the minimum). Unless BlockSignals, emits
  // valueChanged once with the clamped x.
  void setValue(double x, bool BlockSignals = false);
  // The spin box's value: the shown value, rounded to the decimals.
  double value() const;

  QDoubleSlider* slider() const { return m_slider; }
  QDoubleSpinner* spinner() const { return m_spinner; }

signals:
  void valueChanged(double value);

public slots:
  void OnValueChanged(double value);

private:
  QGridLayout* m_layout;
  // The range as given; the spin box's own ends are rounded to its decimals.
  double m_minimum = 0.0;
  double m_maximum = 99.99;
  QDoubleSpinner* m_spinner;
  QDoubleSlider* m_slider;
};
