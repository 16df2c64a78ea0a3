/*
 * Shows a header row (arrow button, line, optional check box) above a content area whose height is
 * animated between 0 and the content's own height. The arrow button's checked state is the one
 * record of open or closed; toggle turns it into an arrow direction and an animation direction.
 * setContentLayout gives the three animations their heights, so it has to run before the section
 * is first opened, with the layout already filled.
 */
#include "viewer/controls/Section.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QToolButton>

namespace {
// Widest header title, in logical pixels; longer titles are elided.
constexpr int kTitleWidth = 200;
} // namespace

Section::Section(const QString& title, int animationDuration, bool checkable, bool checked, QWidget* parent)
  : QWidget(parent)
  , m_title(title)
  , m_mainLayout(new QGridLayout(this))
  , m_toggleButton(new QToolButton(this))
  , m_headerLine(new QFrame(this))
  , m_toggleAnimation(new QParallelAnimationGroup(this))
  , m_contentArea(new QScrollArea(this))
  , m_animationDuration(animationDuration)
{
  m_toggleButton->setStyleSheet("QToolButton {border: none;}");
  m_toggleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_toggleButton->setArrowType(Qt::RightArrow);
  const QString shown = m_toggleButton->fontMetrics().elidedText(title, Qt::ElideRight, kTitleWidth);
  m_toggleButton->setText(shown);
  if (shown != title) {
    m_toggleButton->setToolTip(title);
  }
  // Checkable, so that a click flips the state before clicked is emitted and toggle receives the
  // new one.
  m_toggleButton->setCheckable(true);
  m_toggleButton->setChecked(false);

  m_headerLine->setFrameShape(QFrame::HLine);
  m_headerLine->setFrameShadow(QFrame::Sunken);
  m_headerLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

  m_contentArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_contentArea->setMinimumHeight(0);
  m_contentArea->setMaximumHeight(0);

  // Order matters: setContentLayout treats the last animation as the content area's and the ones
  // before it as the section's own.
  m_toggleAnimation->addAnimation(new QPropertyAnimation(this, "minimumHeight"));
  m_toggleAnimation->addAnimation(new QPropertyAnimation(this, "maximumHeight"));
  m_toggleAnimation->addAnimation(new QPropertyAnimation(m_contentArea, "maximumHeight"));

  m_mainLayout->setVerticalSpacing(0);
  m_mainLayout->setContentsMargins(0, 0, 0, 0);
  m_mainLayout->addWidget(m_toggleButton, 0, 0, 1, 1, Qt::AlignLeft);
  m_mainLayout->addWidget(m_headerLine, 0, 2, 1, 1);
  if (checkable) {
    m_checkBox = new QCheckBox(this);
    m_checkBox->setChecked(checked);
    m_mainLayout->addWidget(m_checkBox, 0, 3, 1, 1, Qt::AlignRight);
    // clicked, not toggled: setChecked emits checked itself, and toggled would add a second
    // signal.
    connect(
      m_checkBox, &QCheckBox::clicked, this, [this](bool) { emit this->checked(m_checkBox->isChecked()); });
  }
  m_mainLayout->addWidget(m_contentArea, 1, 0, 1, 4);

  connect(m_toggleButton, &QToolButton::clicked, this, &Section::toggle);
}

void
Section::toggle(bool expanded)
{
  m_toggleButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  // Closing plays the same animations from end to start.
  m_toggleAnimation->setDirection(expanded ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
  m_toggleAnimation->start();
}

void
Section::setExpanded(bool expanded)
{
  // QAbstractButton::setChecked does not emit clicked, so toggle is called directly below; an
  // unchanged state returns here and no animation restarts.
  if (m_toggleButton->isChecked() == expanded) {
    return;
  }
  m_toggleButton->setChecked(expanded);
  toggle(expanded);
}

bool
Section::isExpanded() const
{
  return m_toggleButton->isChecked();
}

bool
Section::isChecked() const
{
  return m_checkBox && m_checkBox->isChecked();
}

void
Section::setChecked(bool on, bool BlockSignals)
{
  if (!m_checkBox) {
    return;
  }
  m_checkBox->setChecked(on);
  if (!BlockSignals) {
    emit checked(on);
  }
}

void
Section::setContentLayout(QLayout* contentLayout)
{
  // QWidget::setLayout does not replace an existing layout, so the old one has to go first.
  delete m_contentArea->layout();
  m_contentArea->setLayout(contentLayout);
  // With a hint of 24 while the content is held at 0, and a content hint of 100, the section runs
  // from 24 to 124 and the content area from 0 to 100.
  const int collapsedHeight = sizeHint().height() - m_contentArea->maximumHeight();
  const int contentHeight = contentLayout->sizeHint().height();
  for (int i = 0; i < m_toggleAnimation->animationCount() - 1; ++i) {
    auto* animation = static_cast<QPropertyAnimation*>(m_toggleAnimation->animationAt(i));
    animation->setDuration(m_animationDuration);
    animation->setStartValue(collapsedHeight);
    animation->setEndValue(collapsedHeight + contentHeight);
  }
  auto* contentAnimation =
    static_cast<QPropertyAnimation*>(m_toggleAnimation->animationAt(m_toggleAnimation->animationCount() - 1));
  contentAnimation->setDuration(m_animationDuration);
  contentAnimation->setStartValue(0);
  contentAnimation->setEndValue(contentHeight);
  if (isExpanded()) {
    // New content in an open section: show it at its full height at once.
    setMinimumHeight(collapsedHeight + contentHeight);
    setMaximumHeight(collapsedHeight + contentHeight);
    m_contentArea->setMaximumHeight(contentHeight);
  }
}
