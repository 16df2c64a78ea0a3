#include "viewer/controls/ColorPushButton.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

QColorPushButton::QColorPushButton(QWidget* parent)
  : QPushButton(parent)
  , m_color(Qt::gray)
{
  setText("");
}

QSize
QColorPushButton::sizeHint() const
{
  return QSize(30, 20);
}

QRect
QColorPushButton::swatchRect() const
{
  return rect().adjusted(m_margin, m_margin, -m_margin, -m_margin);
}

void
QColorPushButton::SetColor(const QColor& color, bool BlockSignals)
{
  m_color = color;
  update();
  if (!BlockSignals) {
    emit currentColorChanged(m_color);
  }
}

void
QColorPushButton::OnCurrentColorChanged(const QColor& Color)
{
  SetColor(Color, true);
  emit currentColorChanged(m_color);
}

void
QColorPushButton::paintEvent(QPaintEvent* event)
{
  QPushButton::paintEvent(event);

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  QPen pen(
    enabled ? QColor(25, 25, 25) : QColor(Qt::darkGray), 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(pen);
  painter.setBrush(enabled ? m_color : QColor(Qt::lightGray));
  // The whole swatch, not just the part being repainted, so a partial repaint never
  // draws a smaller swatch.
  painter.drawRect(swatchRect());
}

void
QColorPushButton::mousePressEvent(QMouseEvent* event)
{
  event->accept();
  QColorDialog dialog(m_color);
  const QMetaObject::Connection follow =
    connect(&dialog, &QColorDialog::currentColorChanged, this, &QColorPushButton::OnCurrentColorChanged);
  dialog.exec();
  disconnect(follow);
  // The press opened a modal loop; the button must not stay looking pressed.
  setDown(false);
}
