/*
 * Builds the Camera dock out of four group boxes, each a thin two-way link between its controls
 * and one part of the camera model. An edit runs from the control's signal to a setter slot, which
 * writes the model part; the part's Changed signal then brings the stored value back to the
 * control without raising another edit. Each box fills its controls first and connects them
 * afterwards, so construction writes nothing into the model. The boxes keep no copy of the values:
 * the model part holds the state and the controls only show it.
 */
#include "viewer/docks/CameraDock.h"

#include "renderlib/scene/RenderSettings.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/controls/WheelGuard.h"
#include "viewer/models/CameraModels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

// Runs inside the constructors' initialiser lists, when only the QGroupBox base is built, so it
// may use the box as a plain QGroupBox and must not touch members of the derived class. Passing
// the box to QFormLayout installs the layout and gives the box ownership of it.
QFormLayout*
makeForm(QGroupBox* box, const QString& title, const QString& tip)
{
  box->setTitle(title);
  box->setToolTip(tip);
  box->setStatusTip(tip);
  auto* form = new QFormLayout(box);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setLabelAlignment(Qt::AlignLeft);
  return form;
}

// The label is made by hand instead of through the QString overload of QFormLayout::addRow,
// because the tip has to sit on the label as well as on the field. It has no parent until addRow
// places it in the form, which reparents it to the group box.
void
addRow(QFormLayout* form, const QString& label, QWidget* field, const QString& tip)
{
  field->setToolTip(tip);
  field->setStatusTip(tip);
  auto* text = new QLabel(label);
  text->setToolTip(tip);
  text->setStatusTip(tip);
  form->addRow(text, field);
}

// The value is set last, once range and decimals are in force, and silently. Callers connect
// valueChanged only after this returns.
QNumericSlider*
makeSlider(QWidget* parent,
           const char* name,
           double min,
           double max,
           int decimals,
           double step,
           const QString& suffix,
           double value)
{
  auto* slider = new QNumericSlider(parent);
  slider->setObjectName(name);
  slider->setRange(min, max);
  slider->setDecimals(decimals);
  slider->setSingleStep(step);
  slider->setSuffix(suffix);
  slider->setValue(value, true);
  ignoreWheelUnlessFocused(slider->spinner());
  return slider;
}

} // namespace

QFilmWidget::QFilmWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings)
  : QGroupBox(parent)
  , m_layout(makeForm(this, "Film", "Film properties"))
  , m_camera(camera)
  , m_renderSettings(renderSettings)
{
  const QFilm& film = m_camera->GetFilm();
  m_exposureSlider = makeSlider(this, "exposure", 0.0, 1.0, 3, 0.01, "", film.GetExposure());
  addRow(m_layout, "Exposure", m_exposureSlider, "Exposure of the image: higher is brighter");

  m_exposureIterationsCombo = new QComboBox(this);
  m_exposureIterationsCombo->setObjectName("exposureIterations");
  // The number is stored as item data as well as text, so lookups compare integers and do not
  // depend on the displayed wording.
  for (int n : { 1, 2, 4, 8 }) {
    m_exposureIterationsCombo->addItem(QString::number(n), n);
  }
  // findData gives the index of the matching item, so 4 selects index 2; a count outside the list,
  // such as 3, gives -1 and leaves the combo without a selection.
  m_exposureIterationsCombo->setCurrentIndex(
    m_exposureIterationsCombo->findData(film.GetExposureIterations()));
  ignoreWheelUnlessFocused(m_exposureIterationsCombo);
  addRow(m_layout,
         "Exposure Time",
         m_exposureIterationsCombo,
         "Path-trace iterations per displayed frame: more converge faster but update less often");

  m_noiseReductionCheckBox = new QCheckBox(this);
  m_noiseReductionCheckBox->setObjectName("noiseReduction");
  // The starting state comes from the render settings, not from the film; with null render
  // settings the box starts checked.
  m_noiseReductionCheckBox->setChecked(!m_renderSettings || m_renderSettings->noiseReduction);
  addRow(m_layout,
         "Noise Reduction",
         m_noiseReductionCheckBox,
         "Noise-reduction switch, kept in the saved viewer state (the current renderers do not use it)");

  connect(m_exposureSlider, &QNumericSlider::valueChanged, this, &QFilmWidget::SetExposure);
  // The text is passed only to fit the slot's signature; the slot reads the item data itself.
  connect(m_exposureIterationsCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
    SetExposureIterations(m_exposureIterationsCombo->currentText());
  });
  connect(m_noiseReductionCheckBox, &QCheckBox::stateChanged, this, &QFilmWidget::OnNoiseReduction);
  connect(&m_camera->GetFilm(), &QFilm::Changed, this, &QFilmWidget::OnFilmChanged);
}

void
QFilmWidget::SetExposure(double Exposure)
{
  m_camera->GetFilm().SetExposure(static_cast<float>(Exposure));
}

void
QFilmWidget::SetExposureIterations(const QString&)
{
  const QVariant data = m_exposureIterationsCombo->currentData();
  // With no current item, currentData is an invalid QVariant whose toInt would be 0; returning
  // here keeps a count of 0 out of the film.
  if (!data.isValid()) {
    return;
  }
  m_camera->GetFilm().SetExposureIterations(data.toInt());
}

void
QFilmWidget::OnNoiseReduction(const int& ReduceNoise)
{
  // stateChanged delivers a Qt::CheckState, not a bool: 0 is unchecked, and both 1 (partial) and 2
  // (checked) count as on.
  m_camera->GetFilm().SetNoiseReduction(ReduceNoise != Qt::Unchecked);
}

void
QFilmWidget::OnFilmChanged(const QFilm& Film)
{
  m_exposureSlider->setValue(Film.GetExposure(), true);
  // Without the blocker, the index change would call SetExposureIterations and write to the film
  // again from inside its own Changed signal. It lasts until the end of the function, so it covers
  // the call below.
  const QSignalBlocker blocker(m_exposureIterationsCombo);
  // A count the combo does not offer shows as no selection rather than a wrong one.
  m_exposureIterationsCombo->setCurrentIndex(
    m_exposureIterationsCombo->findData(Film.GetExposureIterations()));
}

QApertureWidget::QApertureWidget(QWidget* parent, QCameraModel* camera)
  : QGroupBox(parent)
  , m_layout(makeForm(this, "Aperture", "Aperture properties"))
  , m_camera(camera)
{
  // Ten steps of 0.01 span the range, while the third decimal leaves room for finer values such as
  // 0.005.
  m_sizeSlider = makeSlider(this, "apertureSize", 0.0, 0.1, 3, 0.01, " mm", 0.0);
  addRow(m_layout, "Size", m_sizeSlider, "Lens aperture: above 0 blurs what lies off the focal distance");
  connect(m_sizeSlider, &QNumericSlider::valueChanged, this, &QApertureWidget::SetAperture);
  connect(&m_camera->GetAperture(), &QAperture::Changed, this, &QApertureWidget::OnApertureChanged);
}

void
QApertureWidget::SetAperture(double Aperture)
{
  m_camera->GetAperture().SetSize(static_cast<float>(Aperture));
}

void
QApertureWidget::OnApertureChanged(const QAperture& Aperture)
{
  m_sizeSlider->setValue(Aperture.GetSize(), true);
}

QProjectionWidget::QProjectionWidget(QWidget* parent, QCameraModel* camera, RenderSettings*)
  : QGroupBox(parent)
  , m_layout(makeForm(this, "Projection", "Projection properties"))
  , m_camera(camera)
{
  m_fieldOfViewSlider =
    makeSlider(this, "fieldOfView", 10.0, 150.0, 4, 1.0, " deg.", m_camera->GetProjection().GetFieldOfView());
  addRow(m_layout, "Field of view", m_fieldOfViewSlider, "Vertical field of view of the perspective camera");
  connect(m_fieldOfViewSlider, &QNumericSlider::valueChanged, this, &QProjectionWidget::SetFieldOfView);
  connect(&m_camera->GetProjection(), &QProjection::Changed, this, &QProjectionWidget::OnProjectionChanged);
}

void
QProjectionWidget::SetFieldOfView(double FieldOfView)
{
  // The narrowing to float means the value that returns through OnProjectionChanged can differ
  // slightly from the one entered: 50.1 comes back as about 50.099998. The silent update there
  // stops that difference from counting as a new edit.
  m_camera->GetProjection().SetFieldOfView(static_cast<float>(FieldOfView));
}

void
QProjectionWidget::OnProjectionChanged(const QProjection& Projection)
{
  m_fieldOfViewSlider->setValue(Projection.GetFieldOfView(), true);
}

QFocusWidget::QFocusWidget(QWidget* parent, QCameraModel* camera)
  : QGroupBox(parent)
  , m_layout(makeForm(this, "Focus", "Focus properties"))
  , m_camera(camera)
{
  m_focalDistanceSlider = makeSlider(this, "focalDistance", 0.0, 15.0, 4, 1.0, " m", 0.0);
  addRow(m_layout,
         "Focal distance",
         m_focalDistanceSlider,
         "Distance from the camera that stays sharp when the aperture is open");
  connect(m_focalDistanceSlider, &QNumericSlider::valueChanged, this, &QFocusWidget::SetFocalDistance);
  connect(&m_camera->GetFocus(), &QFocus::Changed, this, &QFocusWidget::OnFocusChanged);
}

void
QFocusWidget::SetFocalDistance(double FocalDistance)
{
  m_camera->GetFocus().SetFocalDistance(static_cast<float>(FocalDistance));
}

void
QFocusWidget::OnFocusChanged(const QFocus& Focus)
{
  // Being silent, this leaves the model's distance as it is, even when the slider shows it with
  // fewer digits.
  m_focalDistanceSlider->setValue(Focus.GetFocalDistance(), true);
}

QCameraWidget::QCameraWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings)
  : QWidget(parent)
  , m_filmWidget(new QFilmWidget(this, camera, renderSettings))
  , m_apertureWidget(new QApertureWidget(this, camera))
  , m_projectionWidget(new QProjectionWidget(this, camera, renderSettings))
  , m_focusWidget(new QFocusWidget(this, camera))
{
  auto* layout = new QGridLayout(this);
  layout->setAlignment(Qt::AlignTop);
  layout->addWidget(m_filmWidget, 0, 0);
  layout->addWidget(m_apertureWidget, 1, 0);
  layout->addWidget(m_projectionWidget, 2, 0);
  layout->addWidget(m_focusWidget, 3, 0);

  // The group boxes made their own Changed connections while being constructed, and Qt calls slots
  // in connection order, so a control shows the new value before the camera model reacts. The
  // receiver is the camera, not this widget, so these connections outlast the widget; a second
  // QCameraWidget on the same model would run each slot twice per change.
  connect(&camera->GetFilm(), &QFilm::Changed, camera, &QCameraModel::OnFilmChanged);
  connect(&camera->GetAperture(), &QAperture::Changed, camera, &QCameraModel::OnApertureChanged);
  connect(&camera->GetProjection(), &QProjection::Changed, camera, &QCameraModel::OnProjectionChanged);
  connect(&camera->GetFocus(), &QFocus::Changed, camera, &QCameraModel::OnFocusChanged);
}

QSize
QCameraWidget::sizeHint() const
{
  // Replaces the hint the layout would compute, so the panel asks for very little room; its
  // minimum size hint still comes from the layout.
  return QSize(20, 20);
}

QCameraDockWidget::QCameraDockWidget(QWidget* parent, QCameraModel* camera, RenderSettings* renderSettings)
  : QDockWidget(parent)
  , m_cameraWidget(new QCameraWidget(this, camera, renderSettings))
{
  setWindowTitle("Camera");
  // QMainWindow's saveState and restoreState recognise a dock by its object name, so renaming it
  // loses any placement saved under the old one.
  setObjectName("cameraDock");
  setToolTip("<div>Camera Properties</div>");
  // A default QSizePolicy is Fixed in both directions; only the vertical one is replaced, so the
  // horizontal policy stays Fixed.
  QSizePolicy policy;
  policy.setVerticalPolicy(QSizePolicy::Maximum);
  setSizePolicy(policy);
  // The camera widget already has its layout at this point, which QDockWidget requires for a
  // widget handed to setWidget.
  setWidget(m_cameraWidget);
}
