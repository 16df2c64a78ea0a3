// The reusable controls: silent setters, the numeric slider's single report, the range
// slider's geometry and mouse handling, the collapsible section, the colour button.
#include "viewer/controls/ColorPushButton.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/controls/RangeWidget.h"
#include "viewer/controls/Section.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Mouse events with the button state a real drag has (QTest's moves carry none).
void
sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
  // sendEvent delivers synchronously and does not take ownership, so the event can live on the
  // stack.
  QMouseEvent event(type, QPointF(pos), w->mapToGlobal(pos), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The held buttons describe the state after the event, so a press already lists the left button.
void
press(QWidget* w, QPoint p)
{
  sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
}
// No button changes during a move; the left button appears only among those held, which is what
// marks it as a drag.
void
drag(QWidget* w, QPoint p)
{
  sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}
// The left button caused the event but is no longer held, the reverse of a move.
void
release(QWidget* w, QPoint p)
{
  sendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// One row of the setter table. The signal is kept as SIGNAL() text so that a single loop can spy
// on widgets of different classes.
struct SetterCase
{
  const char* name;
  std::function<QWidget*()> make;
  const char* signal;
  // Calls the setter with the i-th distinct value, silently or not.
  std::function<void(QWidget*, int i, bool silent)> set;
};

} // namespace

TEST(Controls, SilentSettersEmitNothingAndNormalSettersEmitOnce)
{
  const SetterCase cases[] = {
    { "QNumericSlider::setValue",
      [] {
        // The range holds both values used here, 1.5 and 2.5, so clamping cannot make them equal.
        auto* s = new QNumericSlider;
        s->setRange(0.0, 10.0);
        return s;
      },
      SIGNAL(valueChanged(double)),
      [](QWidget* w, int i, bool silent) { static_cast<QNumericSlider*>(w)->setValue(1.5 + i, silent); } },
    { "QDoubleSlider::setValue",
      [] {
        auto* s = new QDoubleSlider;
        s->setRange(0.0, 10.0);
        return s;
      },
      SIGNAL(valueChanged(double)),
      [](QWidget* w, int i, bool silent) { static_cast<QDoubleSlider*>(w)->setValue(2.25 + i, silent); } },
    { "QDoubleSpinner::setValue",
      [] { return new QDoubleSpinner; },
      SIGNAL(valueChanged(double)),
      [](QWidget* w, int i, bool silent) { static_cast<QDoubleSpinner*>(w)->setValue(3.5 + i, silent); } },
    { "QColorPushButton::SetColor",
      [] { return new QColorPushButton; },
      SIGNAL(currentColorChanged(QColor)),
      [](QWidget* w, int i, bool silent) {
        static_cast<QColorPushButton*>(w)->SetColor(QColor(10 * i, 20, 30), silent);
      } },
    { "RangeWidget::setFirstValue",
      [] { return new RangeWidget(Qt::Horizontal); },
      SIGNAL(firstValueChanged(int)),
      [](QWidget* w, int i, bool silent) { static_cast<RangeWidget*>(w)->setFirstValue(20 + i, silent); } },
    { "RangeWidget::setSecondValue",
      [] { return new RangeWidget(Qt::Horizontal); },
      SIGNAL(secondValueChanged(int)),
      [](QWidget* w, int i, bool silent) { static_cast<RangeWidget*>(w)->setSecondValue(70 + i, silent); } },
    { "Section::setChecked",
      [] { return new Section("s", 0, true, false); },
      SIGNAL(checked(bool)),
      [](QWidget* w, int i, bool silent) { static_cast<Section*>(w)->setChecked(i % 2 == 0, silent); } },
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The widgets are made without a parent, so the pointer owns each one and deletes it at the
    // end of its turn.
    std::unique_ptr<QWidget> w(c.make());
    QSignalSpy spy(w.get(), c.signal);
    // A misspelt signal would leave the spy at zero and let the silent check pass for the wrong
    // reason.
    ASSERT_TRUE(spy.isValid());
    c.set(w.get(), 0, true);
    EXPECT_EQ(spy.count(), 0);
    // Index 1 gives a value different from the silent one before it, such as 2.5 after 1.5, so
    // even a setter that ignores equal values has to report.
    c.set(w.get(), 1, false);
    EXPECT_EQ(spy.count(), 1);
  }
}

TEST(Controls, NumericSliderReportsOneExactValuePerEdit)
{
  QNumericSlider s;
  s.setRange(0.0, 10.0);
  s.setValue(0.0, true);
  QSignalSpy spy(&s, SIGNAL(valueChanged(double)));

  // Code pushing a value: shown in both halves, reported once with the exact value.
  s.setValue(2.5, false);
  EXPECT_DOUBLE_EQ(s.spinner()->value(), 2.5);
  // Positions count ten-thousandths: 2.5 * 10000 = 25000.
  EXPECT_EQ(s.slider()->QSlider::value(), 25000);
  ASSERT_EQ(spy.count(), 1);
  // takeFirst also removes the report, so each later count of 1 belongs to the latest edit alone.
  EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 2.5);

  // Out of range and NaN are pulled into the range before anyone hears them.
  s.setValue(150.0, false);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 10.0);
  EXPECT_EQ(s.slider()->QSlider::value(), 100000);
  s.setValue(std::nan(""), false);
  ASSERT_EQ(spy.count(), 1);
  // NaN has no nearest end; it becomes the lower one, here 0.
  EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 0.0);

  // A drag of the slider: the position's value, once; the spin box follows.
  s.slider()->QSlider::setValue(12345);
  ASSERT_EQ(spy.count(), 1);
  // 12345 / 10000 = 1.2345. Setting the position through QSlider skips the double setter, so this
  // takes the path of a moved handle.
  EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 1.2345);
  EXPECT_DOUBLE_EQ(s.value(), 1.2345);

  // Reconfiguring is not an edit.
  s.setRange(2.0, 5.0);
  s.setDecimals(1);
  EXPECT_EQ(spy.count(), 0);
  // 1.2345 lies below the new minimum and is raised to 2.0, without a signal.
  EXPECT_DOUBLE_EQ(s.value(), 2.0);
  // Positions stay absolute rather than counted from the minimum: 2.0 is at 20000, not at 0.
  EXPECT_EQ(s.slider()->QSlider::value(), 20000);
}

TEST(Controls, NumericSliderSpinBoxCommitsOnEnterOnly)
{
  QNumericSlider s;
  s.setRange(0.0, 1.0);
  s.setDecimals(3);
  s.setValue(0.75, true);
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  QSignalSpy spy(&s, SIGNAL(valueChanged(double)));

  // Keys go to the line edit inside the spin box, where a user's typing would land.
  QLineEdit* edit = s.spinner()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  s.spinner()->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "0.25");
  EXPECT_EQ(spy.count(), 0) << "keystrokes are not commits";
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_DOUBLE_EQ(spy.takeFirst().at(0).toDouble(), 0.25);
  EXPECT_EQ(s.slider()->QSlider::value(), 2500);
}

TEST(Controls, RangeWidgetValuesRangeAndSignals)
{
  RangeWidget r(Qt::Horizontal);
  EXPECT_EQ(r.minimum(), 0);
  EXPECT_EQ(r.maximum(), 100);
  EXPECT_EQ(r.firstValue(), 10);
  EXPECT_EQ(r.secondValue(), 90);
  EXPECT_EQ(r.minimumSizeHint(), QSize(20, 20));

  QSignalSpy range(&r, SIGNAL(rangeChanged(int, int)));
  QSignalSpy first(&r, SIGNAL(firstValueChanged(int)));
  QSignalSpy second(&r, SIGNAL(secondValueChanged(int)));
  r.setRange(0, 100);
  r.setFirstValue(0);
  r.setSecondValue(100);
  // A single setRange call precedes this, with the range already in force, and two reports are
  // still expected; listeners must cope with repeats.
  EXPECT_EQ(range.count(), 2);
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(second.count(), 1);

  first.clear();
  r.setFirstValue(150);
  // 150 is clamped to the maximum first, so both the stored and the reported value are 100.
  EXPECT_EQ(r.firstValue(), 100);
  ASSERT_EQ(first.count(), 1);
  EXPECT_EQ(first.takeFirst().at(0).toInt(), 100);
  r.setFirstValue(50);
  r.setFirstValue(50);
  EXPECT_EQ(first.count(), 2) << "an unchanged value is reported too";

  // A minimum above the maximum swaps the ends and pulls both values up.
  r.setMinimum(120);
  // The old maximum, 100, becomes the minimum and 120 the maximum. The first value rises from 50
  // to 100; the second was already there.
  EXPECT_EQ(r.minimum(), 100);
  EXPECT_EQ(r.maximum(), 120);
  EXPECT_EQ(r.firstValue(), 100);
  EXPECT_EQ(r.secondValue(), 100);
}

TEST(Controls, RangeWidgetHandleGeometryAndDrags)
{
  RangeWidget r(Qt::Horizontal);
  r.resize(208, 30); // 200 pixels of travel for the handles' leading edges
  r.setFirstValue(0);
  r.setSecondValue(100);
  // The handle is 8 wide, leaving 208 - 8 = 200 pixels of travel, so 50 of 100 lands at x = 100.
  // Its height of 20 is centred in 30, giving y = 5.
  EXPECT_EQ(r.handleRect(50), QRectF(100, 5, 8, 20));
  EXPECT_EQ(r.handleRect(100), QRectF(200, 5, 8, 20));

  QSignalSpy pressed(&r, SIGNAL(sliderPressed()));
  QSignalSpy released(&r, SIGNAL(sliderReleased()));
  QSignalSpy first(&r, SIGNAL(firstValueChanged(int)));
  QSignalSpy second(&r, SIGNAL(secondValueChanged(int)));

  // Outside both handles: pressed, but nothing moves and nothing is released.
  press(&r, QPoint(100, 15));
  drag(&r, QPoint(120, 15));
  release(&r, QPoint(120, 15));
  // The press signal comes even when no handle is hit, while the release signal needs a held
  // handle, so the two do not always pair up.
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_EQ(released.count(), 0);
  EXPECT_EQ(first.count() + second.count(), 0);

  // Grab the second handle 3 pixels inside its leading edge and drag it past the first:
  // the handle keeps its offset under the pointer, and crossing is allowed.
  press(&r, QPoint(203, 15));
  // The grab offset is 203 - 200 = 3, so the leading edge goes to 103 - 3 = 100, half of the
  // travel, which is value 50.
  drag(&r, QPoint(103, 15));
  EXPECT_EQ(r.secondValue(), 50);
  EXPECT_TRUE(r.secondHandleHovered());
  // The edge would land at -43; it is clamped to the start of the travel, and both values then
  // share 0 without the first being pushed.
  drag(&r, QPoint(-40, 15));
  EXPECT_EQ(r.secondValue(), 0);
  EXPECT_EQ(r.firstValue(), 0);
  release(&r, QPoint(-40, 15));
  EXPECT_EQ(released.count(), 1);

  // On a range that does not start at 0 a position maps onto that range.
  r.setRange(100, 200);
  // The values are spread out again so that the handles no longer overlap and the press below can
  // hit only the first one.
  r.setFirstValue(100);
  r.setSecondValue(200);
  press(&r, QPoint(2, 15));
  // Grabbed 2 pixels in, the edge moves to 102 - 2 = 100, half of 200, and the value is 100 + 50 =
  // 150.
  drag(&r, QPoint(102, 15));
  EXPECT_EQ(r.firstValue(), 150);
  release(&r, QPoint(102, 15));
}

TEST(Controls, RangeWidgetDegenerateSizesStayFinite)
{
  // An empty range and a widget narrower than a handle: no division by zero.
  RangeWidget r(Qt::Vertical);
  r.resize(4, 4);
  r.setRange(5, 5);
  const QRectF h = r.handleRect(5);
  EXPECT_TRUE(std::isfinite(h.x()) && std::isfinite(h.y()));
  // Drawing maps values to pixels, while dragging maps pixels back to values, so the mouse path
  // needs its own pass over the empty range.
  press(&r, QPoint(2, 1));
  drag(&r, QPoint(2, 3));
  release(&r, QPoint(2, 3));
  EXPECT_EQ(r.firstValue(), 5);
  r.repaint();
}

TEST(Controls, SectionStartsCollapsedAndOpensToItsContent)
{
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  auto* section = new Section("Lighting", 0, true, true);
  column->addWidget(section);
  auto* content = new QVBoxLayout();
  for (int i = 0; i < 4; ++i) {
    content->addWidget(new QLabel(QString("row %1").arg(i)));
  }
  // The rows are added before the layout is handed over, so the section receives its content
  // complete.
  section->setContentLayout(content);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  EXPECT_FALSE(section->isExpanded());
  EXPECT_EQ(section->toggleButton()->arrowType(), Qt::RightArrow);
  EXPECT_EQ(section->contentArea()->maximumHeight(), 0);
  // Read after the window is exposed, once the layout has given the section its real height; the
  // open height is compared with it below.
  const int collapsed = section->height();

  QTest::mouseClick(section->toggleButton(), Qt::LeftButton);
  // Lets pending layout work finish before the geometry is read.
  QApplication::processEvents();
  EXPECT_TRUE(section->isExpanded());
  EXPECT_EQ(section->toggleButton()->arrowType(), Qt::DownArrow);
  const int contentHeight = content->sizeHint().height();
  EXPECT_EQ(section->contentArea()->maximumHeight(), contentHeight);
  // Equal minimum and maximum heights pin the section, so the surrounding layout can neither
  // stretch nor squeeze it.
  EXPECT_EQ(section->maximumHeight(), section->minimumHeight());
  EXPECT_GE(section->maximumHeight(), collapsed + contentHeight - 1);

  // Closing from code must end in the same state as a click on the arrow.
  section->setExpanded(false);
  QApplication::processEvents();
  EXPECT_EQ(section->contentArea()->maximumHeight(), 0);
  EXPECT_EQ(section->toggleButton()->arrowType(), Qt::RightArrow);

  // The check box reports its new state.
  QSignalSpy checked(section, SIGNAL(checked(bool)));
  ASSERT_NE(section->checkBox(), nullptr);
  EXPECT_TRUE(section->isChecked());
  QTest::mouseClick(section->checkBox(), Qt::LeftButton);
  ASSERT_EQ(checked.count(), 1);
  EXPECT_FALSE(checked.takeFirst().at(0).toBool());
}

TEST(Controls, SectionElidesLongTitles)
{
  const QString name(300, QChar('w'));
  Section longTitle(name, 0, true, true);
  Section shortTitle("Nuclei", 0, true, true);
  // Only the visible text is shortened; the tool tip keeps the full name, and the width hint stays
  // bounded however long the name is.
  EXPECT_NE(longTitle.toggleButton()->text(), name);
  EXPECT_EQ(longTitle.toggleButton()->toolTip(), name);
  EXPECT_EQ(shortTitle.toggleButton()->text(), "Nuclei");
  EXPECT_LT(longTitle.minimumSizeHint().width(), 400);
}

TEST(Controls, ColorButtonSwatchFollowsEnabledState)
{
  QColorPushButton b;
  b.resize(30, 20);
  b.SetColor(QColor(200, 10, 10), true);
  const QPoint centre = b.swatchRect().center();
  // grab() renders the button without showing it, and the centre of the swatch keeps the sample
  // away from its border.
  EXPECT_EQ(b.grab().toImage().pixelColor(centre), QColor(200, 10, 10));
  b.setEnabled(false);
  EXPECT_EQ(b.grab().toImage().pixelColor(centre), QColor(Qt::lightGray));
  EXPECT_TRUE(b.text().isEmpty());
}

TEST(Controls, ColorButtonKeepsTheLastDialogColourWhenCancelled)
{
  QColorPushButton b;
  b.SetColor(Qt::white, true);
  b.resize(30, 20);
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
  QSignalSpy spy(&b, SIGNAL(currentColorChanged(QColor)));

  bool sawDialog = false;
  // The click below returns only after the modal dialog closes, so the dialog must be driven from
  // a timer. This checks every 10 ms until the dialog is the active modal widget, then picks a
  // colour and cancels.
  std::function<void()> drive = [&]() {
    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      QTimer::singleShot(10, drive);
      return;
    }
    sawDialog = true;
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::white));
    dialog->setCurrentColor(QColor(0, 128, 255));
    dialog->reject();
  };
  // Has to be queued before the click: once the dialog is open, only its own event loop can run
  // this.
  QTimer::singleShot(0, drive);
  QTest::mouseClick(&b, Qt::LeftButton);
  ASSERT_TRUE(sawDialog);
  EXPECT_EQ(b.GetColor(), QColor(0, 128, 255));
  // The number of reports while the dialog is open is left free; only the last one must carry the
  // picked colour.
  ASSERT_GE(spy.count(), 1);
  EXPECT_EQ(spy.last().at(0).value<QColor>(), QColor(0, 128, 255));
  EXPECT_FALSE(b.isDown());

  // The dialog's connection is gone once it closed.
  const int before = spy.count();
  b.SetColor(Qt::black, true);
  EXPECT_EQ(spy.count(), before);
}
