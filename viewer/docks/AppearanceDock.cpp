/*
 * Builds the dock as nested widgets: the dock holds a frame, the frame a scroll area, and the
 * scroll area the settings widget. A new scene is passed straight through to the settings widget.
 */
#include "viewer/docks/AppearanceDock.h"

#include "viewer/docks/AppearanceSettingsWidget.h"

#include <QGridLayout>
#include <QScrollArea>

QAppearanceWidget::QAppearanceWidget(QWidget* parent,
                                     QTransferFunction* transferFunction,
                                     RenderSettings* renderSettings)
  : QWidget(parent)
  , m_scrollArea(new QScrollArea(this))
  , m_settingsWidget(new QAppearanceSettingsWidget(nullptr, transferFunction, renderSettings))
{
  auto* layout = new QGridLayout(this);
  layout->setAlignment(Qt::AlignTop);
  m_scrollArea->setWidgetResizable(true);
  // setWidget takes ownership, which is why the settings widget was made without a parent.
  m_scrollArea->setWidget(m_settingsWidget);
  layout->addWidget(m_scrollArea, 1, 0);
}

QAppearanceDockWidget::QAppearanceDockWidget(QWidget* parent,
                                             QTransferFunction* transferFunction,
                                             RenderSettings* renderSettings)
  : QDockWidget(parent)
  , m_widget(new QAppearanceWidget(this, transferFunction, renderSettings))
{
  setWindowTitle("Appearance");
  // QMainWindow::saveState and restoreState identify a dock by its object name.
  setObjectName("appearanceDock");
  setWidget(m_widget);
}

QAppearanceSettingsWidget*
QAppearanceDockWidget::settingsWidget() const
{
  return m_widget->settingsWidget();
}

void
QAppearanceDockWidget::OnNewImage(Scene* scene)
{
  m_widget->settingsWidget()->OnNewImage(scene);
}
