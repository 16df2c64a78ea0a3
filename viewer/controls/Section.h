#pragma once

#include <QWidget>

class QCheckBox;
class QFrame;
class QGridLayout;
class QLayout;
class QParallelAnimationGroup;
class QScrollArea;
class QToolButton;

// A titled section whose content opens and closes under an arrow button, optionally
// with a check box at the right end of its header. It starts collapsed. A long title
// is elided in the header (the whole title is the header's tool tip), so titles never
// widen the panel. GUI thread only; owned by its parent.
class Section : public QWidget
{
  Q_OBJECT

public:
  // checked is the check box's initial state; without checkable there is no box.
  explicit Section(const QString& title = "",
                   int animationDuration = 0,
                   bool checkable = false,
                   bool checked = false,
                   QWidget* parent = nullptr);

  // Installs the content (deleting any previous content layout) and sizes the
  // opening and closing animations to it. The section takes ownership of the layout.
  void setContentLayout(QLayout* contentLayout);

  // Opens or closes the section as a click on its arrow does.
  void setExpanded(bool expanded);
  bool isExpanded() const;

  // The check box's state (false without a box). setChecked emits checked once
  // unless BlockSignals; without a box it does nothing.
  bool isChecked() const;
  void setChecked(bool on, bool BlockSignals = false);

  QString title() const { return m_title; }
  QToolButton* toggleButton() const { return m_toggleButton; }
  QCheckBox* checkBox() const { return m_checkBox; }
  QScrollArea* contentArea() const { return m_contentArea; }

signals:
  // The check box was clicked (or setChecked was called); carries its new state.
  void checked(bool on);

private:
  void toggle(bool expanded);

  QString m_title;
  QGridLayout* m_mainLayout;
  QToolButton* m_toggleButton;
  QFrame* m_headerLine;
  QParallelAnimationGroup* m_toggleAnimation;
  QScrollArea* m_contentArea;
  int m_animationDuration;
  QCheckBox* m_checkBox = nullptr;
};
