/*
 * Filters wheel events off widgets without keyboard focus: ignoreWheelUnlessFocused installs a
 * filter object on the widget, parented to it so that Qt deletes both together.
 */
#include "viewer/controls/WheelGuard.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {
class WheelGuard : public QObject
{
public:
  explicit WheelGuard(QWidget* widget)
    : QObject(widget)
    , m_widget(widget)
  {
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (watched == m_widget && event->type() == QEvent::Wheel && !m_widget->hasFocus()) {
      // Not accepted, so Qt hands the wheel to the parents (the scroll area).
      event->ignore();
      // True stops the event here, so the widget's own wheel handling does not run.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

private:
  QWidget* m_widget;
};
} // namespace

void
ignoreWheelUnlessFocused(QWidget* widget)
{
  if (!widget) {
    return;
  }
  // Other policies stay as they are.
  if (widget->focusPolicy() == Qt::WheelFocus) {
    widget->setFocusPolicy(Qt::StrongFocus);
  }
  widget->installEventFilter(new WheelGuard(widget));
}
