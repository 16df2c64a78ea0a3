#pragma once

#include <QColor>
#include <QPushButton>

// A push button showing a colour swatch instead of text. Any mouse press opens a
// modal colour dialog that the button follows live; the colour last shown in the
// dialog stays, whether it was accepted or cancelled. GUI thread only.
class QColorPushButton : public QPushButton
{
  Q_OBJECT

public:
  explicit QColorPushButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;

  // Takes the colour and repaints; unless BlockSignals, emits currentColorChanged
  // once (even when the colour is unchanged).
  void SetColor(const QColor& color, bool BlockSignals = false);
  QColor GetColor() const { return m_color; }

  // The swatch: the widget rectangle shrunk by the margin on every side.
  QRect swatchRect() const;

signals:
  void currentColorChanged(const QColor& color);

public slots:
  void OnCurrentColorChanged(const QColor& Color);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  int m_margin = 5;
  QColor m_color;
};
