#include "viewer/controls/NumericSlider.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

QDoubleSlider::QDoubleSlider(QWidget* parent)
  : QSlider(Qt::Horizontal, parent)
{
  connect(this, qOverload<int>(&QSlider::valueChanged), this, qOverload<int>(&QDoubleSlider::setValue));
}

int
QDoubleSlider::positionOf(double value)
{
  const double p = value * kMultiplier;
  if (!(p == p)) {
    return 0;
  }
  if (p >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (p <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(p); // cut toward zero
}

void
QDoubleSlider::setRange(double Min, double Max)
{
  {
    // Clamping the position is not a user edit.
    const QSignalBlocker blocker(this);
    QSlider::setRange(positionOf(Min), positionOf(Max));
  }
  emit rangeChanged(Min, Max);
}

void
QDoubleSlider::setValue(int value)
{
  emit valueChanged(static_cast<double>(value) / kMultiplier);
}

void
QDoubleSlider::setValue(double Value, bool BlockSignals)
{
  {
    // The position change would report the rounded value through valueChanged(int);
    // the exact value is reported below instead, so listeners hear one value.
    const QSignalBlocker blocker(this);
    QSlider::setValue(positionOf(Value));
  }
  if (!BlockSignals) {
    emit valueChanged(Value);
  }
}

void
QDoubleSlider::wheelEvent(QWheelEvent* event)
{
  event->ignore();
}

QDoubleSpinner::QDoubleSpinner(QWidget* parent)
  : QDoubleSpinBox(parent)
{
  setKeyboardTracking(false);
  // The wheel does not give focus, so wheeling over the spinner scrolls the panel.
  setFocusPolicy(Qt::StrongFocus);
}

QSize
QDoubleSpinner::sizeHint() const
{
  // 50 × 20 at least; wider when the longest value with its suffix needs it, so a
  // narrow dock never cuts the text off.
  return QSize(std::max(50, QDoubleSpinBox::sizeHint().width()), 20);
}

void
QDoubleSpinner::setValue(double Value, bool BlockSignals)
{
  if (!(Value == Value)) {
    return; // NaN has no place in a range; the shown value stays
  }
  if (BlockSignals) {
    const QSignalBlocker blocker(this);
    QDoubleSpinBox::setValue(Value);
    return;
  }
  QDoubleSpinBox::setValue(Value);
}

void
QDoubleSpinner::wheelEvent(QWheelEvent* event)
{
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QDoubleSpinBox::wheelEvent(event);
}

QNumericSlider::QNumericSlider(QWidget* parent)
  : QWidget(parent)
  , m_layout(new QGridLayout(this))
  , m_spinner(new QDoubleSpinner(this))
  , m_slider(new QDoubleSlider(this))
{
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_spinner->setDecimals(4);
  m_slider->setSingleStep(1);
  m_slider->setFocusPolicy(Qt::NoFocus);
  // Room to drag even in a narrow dock.
  m_slider->setMinimumWidth(64);
  m_layout->addWidget(m_slider, 0, 0, 1, 3);
  m_layout->addWidget(m_spinner, 0, 3);

  // A drag reaches the spin box silently and then the listeners.
  connect(m_slider, qOverload<double>(&QDoubleSlider::valueChanged), this, [this](double v) {
    m_spinner->setValue(v, true);
  });
  // A committed spin-box value moves the slider and is reported once, exactly.
  // (The spin box's ends are rounded to its decimals; the value stays inside the range.)
  connect(m_spinner, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double v) {
    m_slider->setValue(std::min(std::max(v, m_minimum), m_maximum), false);
  });
  connect(m_slider, qOverload<double>(&QDoubleSlider::valueChanged), this, &QNumericSlider::OnValueChanged);
}

void
QNumericSlider::setRange(double min, double max)
{
  if (max < min) {
    std::swap(min, max);
  }
  m_minimum = min;
  m_maximum = max;
  m_spinner->blockSignals(true);
  m_spinner->setRange(min, max);
  m_spinner->blockSignals(false);
  m_slider->setRange(min, max);
  m_slider->setValue(m_spinner->value(), true);
}

void
QNumericSlider::setDecimals(int decimals)
{
  m_spinner->blockSignals(true);
  m_spinner->setDecimals(decimals);
  m_spinner->blockSignals(false);
  m_slider->setValue(m_spinner->value(), true);
}

void
QNumericSlider::setSingleStep(double step)
{
  m_spinner->setSingleStep(step);
}

void
QNumericSlider::setSuffix(const QString& suffix)
{
  m_spinner->setSuffix(suffix);
}

void
QNumericSlider::setValue(double x, bool BlockSignals)
{
  if (!(x == x)) {
    x = m_minimum;
  }
  x = std::min(std::max(x, m_minimum), m_maximum);
  m_spinner->setValue(x, true);
  m_slider->setValue(x, BlockSignals);
}

double
QNumericSlider::value() const
{
  return m_spinner->value();
}

void
QNumericSlider::OnValueChanged(double value)
{
  emit valueChanged(value);
}
