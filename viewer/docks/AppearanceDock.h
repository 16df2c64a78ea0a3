#pragma once

#include <QDockWidget>
#include <QWidget>

class QAppearanceSettingsWidget;
class QScrollArea;
class QTransferFunction;
class Scene;
struct RenderSettings;

// The appearance panel's frame: the settings widget inside a scroll area, so any
// number of channel sections stays usable. Takes the same pointers as the settings
// widget (see QAppearanceSettingsWidget) and owns only its child widgets.
class QAppearanceWidget : public QWidget
{
  Q_OBJECT

public:
  QAppearanceWidget(QWidget* parent, QTransferFunction* transferFunction, RenderSettings* renderSettings);

  QAppearanceSettingsWidget* settingsWidget() const { return m_settingsWidget; }
  QScrollArea* scrollArea() const { return m_scrollArea; }

private:
  QScrollArea* m_scrollArea;
  QAppearanceSettingsWidget* m_settingsWidget;
};

// The left dock of the viewer, titled "Appearance".
//
// Contract: transferFunction (the appearance notifier) and renderSettings are owned by
// the main window, must outlive the dock, and are the same objects the 3-D view is
// given; renderSettings is read once here for the initial control values and written
// by later edits. The Scene arrives with OnNewImage after every successful open (not
// owned; it must outlive the dock). The dock owns its widgets only. GUI thread only.
class QAppearanceDockWidget : public QDockWidget
{
  Q_OBJECT

public:
  QAppearanceDockWidget(QWidget* parent, QTransferFunction* transferFunction, RenderSettings* renderSettings);

  QAppearanceWidget* appearanceWidget() const { return m_widget; }
  QAppearanceSettingsWidget* settingsWidget() const;

  // Forwards to the settings widget: rebuild the controls for the scene's volume.
  void OnNewImage(Scene* scene);

private:
  QAppearanceWidget* m_widget;
};
