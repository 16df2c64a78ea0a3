#pragma once

#include <QDockWidget>
#include <QGroupBox>
#include <QWidget>

class QAperture;
class QCameraModel;
class QCheckBox;
class QComboBox;
class QFilm;
class QFocus;
class QFormLayout;
class QNumericSlider;
class QProjection;
struct RenderSettings;

// The camera panel: one group box per part of the camera model. An edit sets the
// value on the model part; the part's Changed shows the value back silently in its
// group box and reaches the camera model, whose Changed() the 3-D view applies.
// Values the model receives from elsewhere (a viewer-state file) reach the controls
// the same way, silently. Contract for every class here: the camera model and the
// render settings are not owned and must outlive the widgets. GUI thread only.

// "Film": exposure, exposure time (iterations per frame), noise reduction.
class QFilmWidget : public QGroupBox
{
  Q_OBJECT

public:
  QFilmWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings);

public slots:
  void SetExposure(double Exposure);
  // The item data of the combo's current item.
  void SetExposureIterations(const QString& ExposureIterations);
  void OnNoiseReduction(const int& ReduceNoise);
  void OnFilmChanged(const QFilm& Film);

private:
  QFormLayout* m_layout;
  QNumericSlider* m_exposureSlider;
  QComboBox* m_exposureIterationsCombo;
  QCheckBox* m_noiseReductionCheckBox;
  QCameraModel* m_camera;
  RenderSettings* m_renderSettings;
};

// "Aperture": the lens aperture size (depth of field).
class QApertureWidget : public QGroupBox
{
  Q_OBJECT

public:
  QApertureWidget(QWidget* parent, QCameraModel* camera);

public slots:
  void SetAperture(double Aperture);
  void OnApertureChanged(const QAperture& Aperture);

private:
  QFormLayout* m_layout;
  QNumericSlider* m_sizeSlider;
  QCameraModel* m_camera;
};

// "Projection": the field of view.
class QProjectionWidget : public QGroupBox
{
  Q_OBJECT

public:
  QProjectionWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings);

public slots:
  void SetFieldOfView(double FieldOfView);
  void OnProjectionChanged(const QProjection& Projection);

private:
  QFormLayout* m_layout;
  QNumericSlider* m_fieldOfViewSlider;
  QCameraModel* m_camera;
};

// "Focus": the focal distance.
class QFocusWidget : public QGroupBox
{
  Q_OBJECT

public:
  QFocusWidget(QWidget* parent, QCameraModel* camera);

public slots:
  void SetFocalDistance(double FocalDistance);
  void OnFocusChanged(const QFocus& Focus);

private:
  QFormLayout* m_layout;
  QNumericSlider* m_focalDistanceSlider;
  QCameraModel* m_camera;
};

// The four group boxes, top-aligned. Connects each model part's Changed to the camera
// model's On...Changed slot, so the model's Changed() follows every part: whoever
// builds this widget must not connect those again.
class QCameraWidget : public QWidget
{
  Q_OBJECT

public:
  QCameraWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings);

  QSize sizeHint() const override;

  QFilmWidget* filmWidget() const { return m_filmWidget; }
  QApertureWidget* apertureWidget() const { return m_apertureWidget; }
  QProjectionWidget* projectionWidget() const { return m_projectionWidget; }
  QFocusWidget* focusWidget() const { return m_focusWidget; }

private:
  QFilmWidget* m_filmWidget;
  QApertureWidget* m_apertureWidget;
  QProjectionWidget* m_projectionWidget;
  QFocusWidget* m_focusWidget;
};

// The right dock of the viewer, titled "Camera". Contract: camera (the camera model)
// and renderSettings belong to the main window, are the ones the 3-D view is given,
// and must outlive the dock; the dock owns its widgets only.
class QCameraDockWidget : public QDockWidget
{
  Q_OBJECT

public:
  QCameraDockWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings);

  QCameraWidget* cameraWidget() const { return m_cameraWidget; }

private:
  QCameraWidget* m_cameraWidget;
};
