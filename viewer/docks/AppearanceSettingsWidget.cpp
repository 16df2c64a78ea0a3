/*
 * Builds the appearance panel's controls and carries each edit to the object that holds its value.
 * Density, mixture, shading type and renderer go through the QTransferFunction notifier, whose
 * Changed signal brings values back; the other controls write RenderSettings or the Scene directly
 * and then call setDirty, which raises a flag and emits Edited. The constructor makes the fixed
 * rows, while OnNewImage takes the Scene, fills those rows from it and rebuilds one section per
 * channel. Values that are only being shown are set silently; where a control's range or precision
 * must be stored, the value is set with signals so that the handlers write it back. Lighting and
 * channel handlers look their target up at each edit instead of keeping a pointer.
 */
#include "viewer/docks/AppearanceSettingsWidget.h"

#include "renderlib/core/Logging.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/Histogram.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/controls/ColorPushButton.h"
#include "viewer/controls/HistogramPlot.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/controls/RangeWidget.h"
#include "viewer/controls/Section.h"
#include "viewer/controls/WheelGuard.h"
#include "viewer/models/TransferFunction.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Ends and start value of the area light's angle sliders, in radians.
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// Indexed by the same axis number as the spinners, the clip ranges and the glm vectors.
const char* const kAxisNames[3] = { "X", "Y", "Z" };

// The lighting rows with a colour: light slot, colour and intensity fields, label.
struct ColorRowFields
{
  // Three of the rows share the sky light's slot and differ only in the fields they name.
  int light;
  // Pointers to members, so writeColorRow and initLightingControls can serve every row with the
  // same code.
  glm::vec3 Light::*color;
  float Light::*intensity;
  const char* label;
  // Object name of the slider; the button beside it gets the same name with "Color" appended.
  const char* name;
  // Top of the intensity slider. A stronger light is cut to it when its scene is shown, and the
  // cut value is stored.
  double maximum;
  // Shown until a scene arrives; it is set silently and reaches no light.
  double initial;
  const char* tip;
};

// The row number is also the index into m_intensitySliders and m_colorButtons, and row 0 must stay
// the area light because the button's tip is chosen by r == 0.
const ColorRowFields kColorRows[4] = {
  { Lighting::kAreaLight,
    &Light::m_color,
    &Light::m_colorIntensity,
    "AreaLight Intensity",
    "areaLightIntensity",
    1000.0,
    100.0,
    "Brightness of the area light" },
  { Lighting::kSkyLight,
    &Light::m_colorTop,
    &Light::m_colorTopIntensity,
    "SkyLight Top",
    "skyLightTop",
    10.0,
    1.0,
    "Brightness of the sky above the volume" },
  { Lighting::kSkyLight,
    &Light::m_colorMiddle,
    &Light::m_colorMiddleIntensity,
    "SkyLight Mid",
    "skyLightMid",
    10.0,
    1.0,
    "Brightness of the sky at the horizon" },
  { Lighting::kSkyLight,
    &Light::m_colorBottom,
    &Light::m_colorBottomIntensity,
    "SkyLight Bot",
    "skyLightBot",
    10.0,
    1.0,
    "Brightness of the sky below the volume" },
};

// Shared by the main form, the lighting form and the channel forms, so their rows line up alike:
// the label stays beside its field and the field takes the spare width.
void
setUpForm(QFormLayout* form)
{
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setLabelAlignment(Qt::AlignLeft);
}

// The same text appears beside the pointer and, through the status tip, in a main window's status
// bar.
void
setTip(QWidget* widget, const QString& tip)
{
  widget->setToolTip(tip);
  widget->setStatusTip(tip);
}

// A form row whose label carries the field's tip too.
void
addRow(QFormLayout* form, const QString& label, QWidget* field, const QString& tip)
{
  setTip(field, tip);
  auto* text = new QLabel(label);
  setTip(text, tip);
  // The label has no parent yet; the form layout gives it one. Adding it as the row's label is
  // also what lets labelForField find it later.
  form->addRow(text, field);
}

// Makes a slider without any signal reaching a listener. The range must come before the value: a
// new QNumericSlider ends at 99.99, so a density of 100 set first would be cut to 99.99. The
// decimals also come first, so the value is rounded only once, to the final precision. NaN shows
// the minimum.
QNumericSlider*
makeSlider(QWidget* parent, const char* name, double min, double max, int decimals, double step, double value)
{
  auto* slider = new QNumericSlider(parent);
  slider->setObjectName(name);
  slider->setRange(min, max);
  slider->setDecimals(decimals);
  slider->setSingleStep(step);
  slider->setValue(value, true);
  // Only the spin box needs the guard; QDoubleSlider ignores the wheel by itself.
  ignoreWheelUnlessFocused(slider->spinner());
  return slider;
}

// Pulls each component into 0 to 1, the range of a plain RGB colour, and turns a non-finite one
// into 0: (2, 0.5, NaN) becomes (1, 0.5, 0). Alpha is always opaque.
QColor
toQColor(const glm::vec3& c)
{
  auto unit = [](float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0; };
  return QColor::fromRgbF(unit(c.x), unit(c.y), unit(c.z), 1.0);
}

// Drops alpha. QColor keeps 16 bits per component, so a trip through toQColor and back can shift a
// value slightly: 0.5 is held as 32768 of 65535 and returns as about 0.500008.
glm::vec3
toVec3(const QColor& c)
{
  return glm::vec3(
    static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()));
}

// A clip fraction in whole percent, cut toward zero; a float such as 0.29f (just below
// 0.29) still reads as 29, and values outside [0, 1] (or NaN) are pulled in.
int
percentOf(float fraction)
{
  double f = static_cast<double>(fraction);
  // NaN must go before the clamp, which would let it through, and converting NaN to int is
  // undefined.
  if (!(f == f)) {
    f = 0.0;
  }
  f = std::clamp(f, 0.0, 1.0);
  // The small addition outweighs float error but not a real fraction of a percent: 0.57f gives
  // 56.9999993, then 57.0001, so 57, while 0.295 still gives 29. At 1 the result is 100.0001, cut
  // to 100, so the range is never left.
  return static_cast<int>(std::floor(f * 100.0 + 1e-4));
}

} // namespace

// Creates the fixed rows in the order they appear, giving each control its start value before its
// signal is connected, so that building the panel counts as no edit. Either pointer may be null:
// the rows are still made and the handlers check before they write.
QAppearanceSettingsWidget::QAppearanceSettingsWidget(QWidget* parent,
                                                     QTransferFunction* transferFunction,
                                                     RenderSettings* renderSettings)
  : QGroupBox(parent)
  , m_mainLayout(new QFormLayout(this))
  , m_transferFunction(transferFunction)
  , m_renderSettings(renderSettings)
{
  const RenderSettings defaults;
  // Without settings the controls start from a default RenderSettings; both names are used only
  // inside this constructor.
  const RenderSettings& rs = renderSettings ? *renderSettings : defaults;
  setUpForm(m_mainLayout);

  addRendererRows();

  m_densityScaleSlider = makeSlider(this, "densityScale", 0.001, 100.0, 3, 1.0, rs.densityScale);
  addRow(m_mainLayout,
         "Scattering Density",
         m_densityScaleSlider,
         "Scattering density of the volume: higher values make it more opaque");

  m_shadingCombo = new QComboBox(this);
  // The item order is part of the contract: OnSetShadingType passes the index on as the shading
  // type, and OnTransferFunctionChanged uses the type as an index.
  m_shadingCombo->setObjectName("shadingType");
  m_shadingCombo->addItem("BRDF Only", 0);
  m_shadingCombo->addItem("Phase Function Only", 1);
  m_shadingCombo->addItem("Mixed", 2);
  // An out-of-range type shows the nearest item, so 7 shows Mixed; the stored setting is not
  // changed by this.
  m_shadingCombo->setCurrentIndex(std::clamp(rs.shadingType, 0, 2));
  ignoreWheelUnlessFocused(m_shadingCombo);
  addRow(m_mainLayout,
         "Shading Type",
         m_shadingCombo,
         "How light scatters: surface reflection (BRDF), volume scattering (phase function), or a mix "
         "of both");

  m_gradientFactorSlider = makeSlider(this, "gradientFactor", 0.001, 100.0, 3, 1.0, rs.gradientFactor);
  addRow(m_mainLayout,
         "Shading Type Mixture",
         m_gradientFactorSlider,
         "Blend between surface and volume scattering when the shading type is Mixed");

  m_stepSizePrimaryRaySlider = makeSlider(this, "primaryStepSize", 0.1, 100.0, 3, 1.0, rs.primaryStepSize);
  addRow(m_mainLayout,
         "Primary Ray Step Size",
         m_stepSizePrimaryRaySlider,
         "Step of the rays from the camera, in voxels: smaller is finer and slower");
  m_stepSizeSecondaryRaySlider =
    makeSlider(this, "secondaryStepSize", 0.1, 100.0, 3, 1.0, rs.secondaryStepSize);
  addRow(m_mainLayout,
         "Secondary Ray Step Size",
         m_stepSizeSecondaryRaySlider,
         "Step of the shadow rays toward the lights, in voxels: smaller is finer and slower");

  createVolumeScaleSection();
  createRoiSection();
  createLightingSection();

  // Closes the fixed rows; OnNewImage appends the channel sections below this line.
  m_line = new QFrame(this);
  m_line->setFrameShape(QFrame::HLine);
  m_line->setFrameShadow(QFrame::Sunken);
  m_mainLayout->addRow(m_line);

  // Connected only now, after the start values are in place. Connecting earlier would send those
  // values to the handlers, and the density and step handlers would record them as the user's
  // choice.
  connect(m_rendererCombo,
          qOverload<int>(&QComboBox::currentIndexChanged),
          this,
          &QAppearanceSettingsWidget::OnSetRendererType);
  connect(m_rayMarchModeCombo,
          qOverload<int>(&QComboBox::currentIndexChanged),
          this,
          &QAppearanceSettingsWidget::OnSetRayMarchMode);
  connect(
    m_densityScaleSlider, &QNumericSlider::valueChanged, this, &QAppearanceSettingsWidget::OnSetDensityScale);
  connect(m_shadingCombo,
          qOverload<int>(&QComboBox::currentIndexChanged),
          this,
          &QAppearanceSettingsWidget::OnSetShadingType);
  connect(m_gradientFactorSlider,
          &QNumericSlider::valueChanged,
          this,
          &QAppearanceSettingsWidget::OnSetGradientFactor);
  connect(m_stepSizePrimaryRaySlider,
          &QNumericSlider::valueChanged,
          this,
          &QAppearanceSettingsWidget::OnSetStepSizePrimaryRay);
  connect(m_stepSizeSecondaryRaySlider,
          &QNumericSlider::valueChanged,
          this,
          &QAppearanceSettingsWidget::OnSetStepSizeSecondaryRay);
  // The way back: a change made in the notifier, by this panel or by other code, refreshes the
  // controls that mirror it.
  if (m_transferFunction) {
    connect(m_transferFunction,
            &QTransferFunction::Changed,
            this,
            &QAppearanceSettingsWidget::OnTransferFunctionChanged);
  }
}

// Adds the renderer choice and, under it, the projection choice that belongs to the ray marcher.
// Called first by the constructor, so these rows stand at the top.
void
QAppearanceSettingsWidget::addRendererRows()
{
  m_rendererCombo = new QComboBox(this);
  m_rendererCombo->setObjectName("renderer");
  // The item data holds the renderer type, which OnSetRendererType reads back, so the order of the
  // items is free.
  m_rendererCombo->addItem("OpenGL simple", RendererType_RayMarch);
  m_rendererCombo->addItem("Path Traced", RendererType_PathTrace);
  // Selects Path Traced. The handler is not connected yet, so the projection row is hidden by hand
  // at the end of this method; a different start item would need that call changed with it.
  m_rendererCombo->setCurrentIndex(1);
  ignoreWheelUnlessFocused(m_rendererCombo);
  addRow(m_mainLayout,
         "Renderer",
         m_rendererCombo,
         "Renderer: the fast single-pass ray marcher (OpenGL simple) or the progressive path tracer");
  // A renderer's own modes (a choice that only one renderer understands) get their row
  // here, right under the renderer, shown only while that renderer is chosen.
  m_rayMarchModeCombo = new QComboBox(this);
  m_rayMarchModeCombo->setObjectName("rayMarchMode");
  m_rayMarchModeCombo->addItem("Composite", RayMarchMode_Composite);
  m_rayMarchModeCombo->addItem("Maximum Intensity", RayMarchMode_MaxIntensity);
  // Missing settings, or a mode other than maximum intensity, show Composite.
  m_rayMarchModeCombo->setCurrentIndex(
    m_renderSettings && m_renderSettings->rayMarchMode == RayMarchMode_MaxIntensity ? 1 : 0);
  ignoreWheelUnlessFocused(m_rayMarchModeCombo);
  addRow(m_mainLayout,
         "Projection",
         m_rayMarchModeCombo,
         "How OpenGL simple shows the volume: composited front to back, or each channel's brightest "
         "voxel along the ray (maximum-intensity projection, which shows dim and thin structures)");
  // The form can only find the label once the row has been added. It is kept so that it can be
  // hidden together with the combo box.
  m_rayMarchModeLabel = m_mainLayout->labelForField(m_rayMarchModeCombo);
  showRayMarchMode(false);
}

// Label and field are separate widgets, so hiding the combo box alone would leave the word
// "Projection" standing in an empty row.
void
QAppearanceSettingsWidget::showRayMarchMode(bool shown)
{
  m_rayMarchModeCombo->setVisible(shown);
  if (m_rayMarchModeLabel) {
    m_rayMarchModeLabel->setVisible(shown);
  }
}

// Stores the projection directly in the settings, without the notifier.
void
QAppearanceSettingsWidget::OnSetRayMarchMode(int Index)
{
  // A combo box reports index -1 when nothing is selected.
  if (Index < 0 || !m_renderSettings) {
    return;
  }
  const int32_t mode = m_rayMarchModeCombo->itemData(Index).toInt();
  // Choosing the mode already in force raises no flag and emits no Edited.
  if (mode == m_renderSettings->rayMarchMode) {
    return;
  }
  m_renderSettings->rayMarchMode = mode;
  setDirty(RenderParamsDirty);
}

// Builds one spinner per axis for the voxel size. The spinners keep QDoubleSpinBox's default two
// decimals and 0 to 99.99 range, which OnNewImage has to allow for when a volume's size does not
// fit.
void
QAppearanceSettingsWidget::createVolumeScaleSection()
{
  m_scaleSection = new Section("Volume Scale", 0, false, false, this);
  m_scaleSection->setObjectName("volumeScaleSection");
  setTip(m_scaleSection->toggleButton(), "Show or hide the physical size of one voxel");
  auto* grid = new QGridLayout();
  for (int a = 0; a < 3; ++a) {
    auto* label = new QLabel(kAxisNames[a]);
    auto* spinner = new QDoubleSpinner();
    spinner->setObjectName(QString("volumeScale") + kAxisNames[a]);
    // A placeholder until a volume arrives; set silently and before the connection, so no size is
    // written.
    spinner->setValue(1.0, true);
    ignoreWheelUnlessFocused(spinner);
    const QString tip = QString("Physical size of one voxel along ") + kAxisNames[a] +
                        " (same unit on every axis); sets the proportions of the box";
    setTip(label, tip);
    setTip(spinner, tip);
    grid->addWidget(label, a, 0);
    grid->addWidget(spinner, a, 1);
    m_scaleSpinners[static_cast<size_t>(a)] = spinner;
    connect(spinner, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, a](double v) {
      setVoxelSize(a, v);
    });
  }
  m_scaleSection->setContentLayout(grid);
  m_mainLayout->addRow(m_scaleSection);
}

// Builds one two-handled range per axis: the first handle sets the lower end of the clip region,
// the second the upper end.
void
QAppearanceSettingsWidget::createRoiSection()
{
  m_clipSection = new Section("ROI", 0, false, false, this);
  m_clipSection->setObjectName("roiSection");
  setTip(m_clipSection->toggleButton(), "Show or hide the region of interest: the visible part of the box");
  auto* grid = new QGridLayout();
  for (int a = 0; a < 3; ++a) {
    auto* label = new QLabel(kAxisNames[a]);
    auto* range = new RangeWidget(Qt::Horizontal);
    range->setObjectName(QString("roi") + kAxisNames[a]);
    // The range comes before the values, which are clamped to it. These setters emit, so they also
    // have to run before the connections below.
    range->setRange(0, 100);
    range->setFirstValue(0);
    range->setSecondValue(100);
    const QString tip = QString("Visible part of the box along ") + kAxisNames[a] +
                        ", in percent of its length: drag the two handles";
    setTip(label, tip);
    setTip(range, tip);
    grid->addWidget(label, a, 0);
    grid->addWidget(range, a, 1);
    m_clipRanges[static_cast<size_t>(a)] = range;
    connect(range, &RangeWidget::firstValueChanged, this, [this, a](int v) { setClip(a, false, v); });
    connect(range, &RangeWidget::secondValueChanged, this, [this, a](int v) { setClip(a, true, v); });
  }
  m_clipSection->setContentLayout(grid);
  m_mainLayout->addRow(m_clipSection);
}

// Builds the lighting rows with placeholder values. A handler asks light() for its target at each
// edit, so an edit made before a scene arrives is dropped and no handler holds on to the lights of
// an earlier scene.
void
QAppearanceSettingsWidget::createLightingSection()
{
  m_lightingSection = new Section("Lighting", 0, false, false, this);
  m_lightingSection->setObjectName("lightingSection");
  setTip(m_lightingSection->toggleButton(), "Show or hide the area light and the sky light");
  auto* form = new QFormLayout();
  setUpForm(form);

  m_areaLightTheta = makeSlider(nullptr, "areaLightTheta", 0.0, kTwoPi, 4, 1.0, 0.0);
  addRow(form, "AreaLight Theta", m_areaLightTheta, "Set angle theta for area light");
  connect(m_areaLightTheta, &QNumericSlider::valueChanged, this, [this](double v) {
    if (Light* l = light(Lighting::kAreaLight)) {
      l->m_theta = static_cast<float>(v);
      setDirty(LightsDirty);
    }
  });

  m_areaLightPhi = makeSlider(nullptr, "areaLightPhi", 0.0, kPi, 4, 1.0, kHalfPi);
  addRow(form,
         "AreaLight Phi",
         m_areaLightPhi,
         "Set angle phi for area light: its height, from above (0) to below (pi) the volume");
  connect(m_areaLightPhi, &QNumericSlider::valueChanged, this, [this](double v) {
    if (Light* l = light(Lighting::kAreaLight)) {
      l->m_phi = static_cast<float>(v);
      setDirty(LightsDirty);
    }
  });

  m_areaLightSize = makeSlider(nullptr, "areaLightSize", 0.1, 5.0, 4, 1.0, 1.0);
  addRow(form,
         "AreaLight Size",
         m_areaLightSize,
         "Width and height of the area light: larger lights cast softer shadows");
  connect(m_areaLightSize, &QNumericSlider::valueChanged, this, [this](double v) {
    if (Light* l = light(Lighting::kAreaLight)) {
      // One slider drives both sides, so the area light becomes square at the first edit.
      l->m_width = static_cast<float>(v);
      l->m_height = static_cast<float>(v);
      setDirty(LightsDirty);
    }
  });

  m_areaLightDistance = makeSlider(nullptr, "areaLightDistance", 0.1, 100.0, 4, 1.0, 10.0);
  addRow(
    form, "AreaLight Distance", m_areaLightDistance, "Distance of the area light from the centre of the box");
  connect(m_areaLightDistance, &QNumericSlider::valueChanged, this, [this](double v) {
    if (Light* l = light(Lighting::kAreaLight)) {
      l->m_distance = static_cast<float>(v);
      setDirty(LightsDirty);
    }
  });

  // The loop index is captured by value and identifies the row for writeColorRow.
  for (int r = 0; r < 4; ++r) {
    const ColorRowFields& row = kColorRows[r];
    auto* slider = makeSlider(nullptr, row.name, 0.0, row.maximum, 4, 1.0, row.initial);
    auto* button = new QColorPushButton();
    button->setObjectName(QString(row.name) + "Color");
    button->SetColor(Qt::white, true);
    setTip(button, QString("Colour of the ") + (r == 0 ? "area light" : "sky there") + ": click to choose");
    auto* line = new QHBoxLayout();
    line->addWidget(slider, 1);
    line->addWidget(button, 0);
    setTip(slider, row.tip);
    auto* label = new QLabel(row.label);
    setTip(label, row.tip);
    // The field is a layout holding two widgets, which the addRow helper cannot take, so the tips
    // are set by hand and the row is added directly.
    form->addRow(label, line);
    m_intensitySliders[static_cast<size_t>(r)] = slider;
    m_colorButtons[static_cast<size_t>(r)] = button;
    connect(slider, &QNumericSlider::valueChanged, this, [this, r](double v) { writeColorRow(r, v); });
    // The new colour is ignored here because writeColorRow reads it from the button. The intensity
    // comes from the spin box, so it is rounded to four decimals.
    connect(button, &QColorPushButton::currentColorChanged, this, [this, r](const QColor&) {
      writeColorRow(r, m_intensitySliders[static_cast<size_t>(r)]->value());
    });
  }

  // Installed once all rows exist, because the section sizes its opening animation to the content
  // it is given.
  m_lightingSection->setContentLayout(form);
  m_mainLayout->addRow(m_lightingSection);
}

// Stores colour and intensity together, whichever of the two changed, so the light always matches
// what its row shows. The row must be 0 to 3.
void
QAppearanceSettingsWidget::writeColorRow(int row, double intensity)
{
  const ColorRowFields& fields = kColorRows[row];
  Light* l = light(fields.light);
  if (!l) {
    return;
  }
  // The member access binds tighter than ->*, so this picks the field named by the row, such as
  // m_colorTop, out of the light.
  l->*fields.color = toVec3(m_colorButtons[static_cast<size_t>(row)]->GetColor());
  l->*fields.intensity = static_cast<float>(intensity);
  setDirty(LightsDirty);
}

// Every direct write to the settings or the Scene ends here, after the value is stored, so a
// listener to Edited finds the new value in place. Without settings there is neither flag nor
// signal.
void
QAppearanceSettingsWidget::setDirty(uint32_t bits)
{
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(bits);
    emit Edited();
  }
}

// Returns null without a scene or for a slot outside the light array. The pointer leads into the
// Scene, so use it at once and do not keep it.
Light*
QAppearanceSettingsWidget::light(int index) const
{
  if (!m_scene || index < 0 || index >= Lighting::kLightCount) {
    return nullptr;
  }
  return &m_scene->lighting.m_lights[static_cast<size_t>(index)];
}

// Returns the channel only when it can be edited: there is a volume, the index is below the
// scene's channel count and the channel has a histogram. The section's handlers do nothing on
// null, so a channel without a histogram shows its controls but takes no edits.
ImageChannel*
QAppearanceSettingsWidget::channelAt(int channel) const
{
  if (!m_scene || !m_scene->volume || channel < 0 || channel >= m_scene->channelCount()) {
    return nullptr;
  }
  ImageChannel* c = m_scene->volume->channel(static_cast<uint32_t>(channel));
  return (c && c->histogram) ? c : nullptr;
}

// Changes one axis of the volume's voxel size and brings the scene's bounding box in line with it.
void
QAppearanceSettingsWidget::setVoxelSize(int axis, double value)
{
  if (!m_scene || !m_scene->volume) {
    return;
  }
  ImageXYZC& image = *m_scene->volume;
  // Written as a negated test so that NaN is refused along with zero and negative sizes.
  if (!(value > 0.0)) {
    // A zero size (typed, or a size too small for the spinner's two decimals) would
    // flatten the box; the volume keeps its size on that axis.
    LOG_WARNING << "Voxel size " << kAxisNames[axis] << " " << value << " refused: it must be above 0";
    return;
  }
  // The setter takes all three sizes, so the other two are read back first: 2.5 on Z turns (1, 1,
  // 1) into (1, 1, 2.5).
  float size[3] = { image.physicalSizeX(), image.physicalSizeY(), image.physicalSizeZ() };
  size[axis] = static_cast<float>(value);
  image.setPhysicalSize(size[0], size[1], size[2]);
  // Must follow the new size and precede the flag, so that listeners see size and box agree.
  m_scene->updateBoundingBox(m_scene->volume);
  setDirty(CameraDirty);
}

// The inverse of percentOf: 35 percent is stored as 0.35, and percentOf reads that back as 35.
void
QAppearanceSettingsWidget::setClip(int axis, bool maximum, int percent)
{
  if (!m_scene) {
    return;
  }
  // A reference into the Scene, so the assignment below changes the stored region itself.
  glm::vec3& end = maximum ? m_scene->clipRegion.max : m_scene->clipRegion.min;
  end[axis] = static_cast<float>(percent) / 100.0f;
  setDirty(RoiDirty);
}

void
QAppearanceSettingsWidget::OnSetDensityScale(double DensityScale)
{
  // The user's own density: the next volume opened keeps it instead of its default.
  if (m_renderSettings) {
    // Set before the notifier is called, so whatever runs during that call already sees the
    // choice.
    m_renderSettings->chosenSettings |= ChosenDensityScale;
  }
  if (m_transferFunction) {
    m_transferFunction->SetDensityScale(static_cast<float>(DensityScale));
  }
}

// Only passes the value on; unlike the density, no user choice is recorded.
void
QAppearanceSettingsWidget::OnSetGradientFactor(double GradientFactor)
{
  if (m_transferFunction) {
    m_transferFunction->SetGradientFactor(static_cast<float>(GradientFactor));
  }
}

void
QAppearanceSettingsWidget::OnSetRendererType(int Index)
{
  if (Index < 0) {
    return;
  }
  const int type = m_rendererCombo->itemData(Index).toInt();
  // Done before the null check, so the projection row follows the combo box even without a
  // notifier.
  showRayMarchMode(type == RendererType_RayMarch);
  if (!m_transferFunction) {
    return;
  }
  m_transferFunction->SetRendererType(type);
}

// The item index is itself the shading type. The mixture slider is enabled only for Mixed, the one
// type its value applies to.
void
QAppearanceSettingsWidget::OnSetShadingType(int Index)
{
  if (Index < 0) {
    return;
  }
  if (m_transferFunction) {
    m_transferFunction->SetShadingType(Index);
  }
  m_gradientFactorSlider->setEnabled(Index == ShadingType_Mixed);
}

// Unlike the density, the step is written straight into the settings. The chosen bit marks it as
// the user's own, which is why OnNewImage must show steps silently.
void
QAppearanceSettingsWidget::OnSetStepSizePrimaryRay(double StepSizePrimaryRay)
{
  if (m_renderSettings) {
    m_renderSettings->primaryStepSize = static_cast<float>(StepSizePrimaryRay);
    m_renderSettings->chosenSettings |= ChosenPrimaryStepSize;
    setDirty(RenderParamsDirty);
  }
}

void
QAppearanceSettingsWidget::OnSetStepSizeSecondaryRay(double StepSizeSecondaryRay)
{
  if (m_renderSettings) {
    m_renderSettings->secondaryStepSize = static_cast<float>(StepSizeSecondaryRay);
    m_renderSettings->chosenSettings |= ChosenSecondaryStepSize;
    setDirty(RenderParamsDirty);
  }
}

// Copies the notifier's values into the controls. The two sliders are set silently: with signals,
// the density handler would mark a value set by other code as the user's choice and send it
// straight back.
void
QAppearanceSettingsWidget::OnTransferFunctionChanged()
{
  if (!m_transferFunction) {
    return;
  }
  m_densityScaleSlider->setValue(m_transferFunction->GetDensityScale(), true);
  // Not silent: the combo reports only a real change, which keeps the mixture
  // control's enabled state in step with the shading type.
  const int shading = m_transferFunction->GetShadingType();
  // An unknown type leaves the combo box as it is. A real change calls OnSetShadingType, which
  // hands the same type back; should that lead here again, the index already matches and the
  // exchange ends.
  if (shading >= 0 && shading < m_shadingCombo->count()) {
    m_shadingCombo->setCurrentIndex(shading);
  }
  m_gradientFactorSlider->setValue(m_transferFunction->GetGradientFactor(), true);
}

// Shows the scene's lights and, through the signals, stores what the controls can hold: a distance
// of 250 is shown as 100 and written back as 100. Does nothing without a scene.
void
QAppearanceSettingsWidget::initLightingControls()
{
  Light* area = light(Lighting::kAreaLight);
  if (!area) {
    return;
  }
  // Through the controls with signals: the Scene's lights take the controls' ranges
  // (and the area light's height its width).
  m_areaLightTheta->setValue(area->m_theta);
  m_areaLightPhi->setValue(area->m_phi);
  m_areaLightSize->setValue(area->m_width);
  m_areaLightDistance->setValue(area->m_distance);

  for (int r = 0; r < 4; ++r) {
    const ColorRowFields& fields = kColorRows[r];
    const Light* l = light(fields.light);
    // Colour and intensity are copied before any control is touched, because setting the slider
    // below makes writeColorRow overwrite both fields, at first with the button's previous colour.
    const glm::vec3 color = l->*fields.color;
    const float intensity = l->*fields.intensity;
    const float m = std::max({ color.x, color.y, color.z });
    QColor shown;
    double strength;
    if (std::isfinite(m) && m > 0.0f) {
      // The button shows the colour at full brightness; its brightness moves into the
      // intensity, which is never scaled down.
      shown = toQColor(color / m);
      // Worked example: colour (4, 2, 1) at intensity 2 has m = 4, so the button shows (1, 0.5,
      // 0.25) and the strength is 8. Both pairs multiply out to (8, 4, 2).
      strength = static_cast<double>(std::max(m, 1.0f)) * static_cast<double>(intensity);
    } else {
      // A black (or invalid) colour has no hue to show: the light becomes white at
      // intensity 0, which emits the same nothing and lights up as the slider moves.
      shown = QColor(Qt::white);
      strength = 0.0;
    }
    // An infinite intensity would otherwise be clamped to the slider's top and give full
    // brightness; here it becomes 0, as NaN does.
    if (!std::isfinite(strength)) {
      strength = 0.0;
    }
    m_intensitySliders[static_cast<size_t>(r)]->setValue(strength);
    // This second signal stores the new colour with the intensity just set, which settles both
    // fields.
    m_colorButtons[static_cast<size_t>(r)]->SetColor(shown);
  }
}

// Switches the panel to another scene. A null scene, or one without a volume, leaves the fixed
// rows as they were and shows no channels.
void
QAppearanceSettingsWidget::OnNewImage(Scene* scene)
{
  // removeRow deletes the section along with its row, and with it the controls and the connections
  // inside, so no handler of an old channel can act on the new scene.
  for (Section* section : m_channelSections) {
    m_mainLayout->removeRow(section);
  }
  // The pointers are dangling once their rows are gone.
  m_channelSections.clear();
  m_scene = scene;
  if (!m_scene || !m_scene->volume) {
    return;
  }

  if (m_renderSettings) {
    // Silent: showing the steps a new volume opened with is not the user's choice of them.
    m_stepSizePrimaryRaySlider->setValue(m_renderSettings->primaryStepSize, true);
    m_stepSizeSecondaryRaySlider->setValue(m_renderSettings->secondaryStepSize, true);
  }

  // Read both ends first: each write-back replaces one end of the stored region.
  const BoundingBox clip = m_scene->clipRegion;
  for (int a = 0; a < 3; ++a) {
    // These setters emit even when the handle does not move, so the region always takes whole
    // percents: a stored 0.125 shows as 12 and is written back as 0.12.
    m_clipRanges[static_cast<size_t>(a)]->setFirstValue(percentOf(clip.min[a]));
    m_clipRanges[static_cast<size_t>(a)]->setSecondValue(percentOf(clip.max[a]));
  }

  const ImageXYZC& image = *m_scene->volume;
  const float sizes[3] = { image.physicalSizeX(), image.physicalSizeY(), image.physicalSizeZ() };
  for (int a = 0; a < 3; ++a) {
    QDoubleSpinner* spinner = m_scaleSpinners[static_cast<size_t>(a)];
    const double size = static_cast<double>(sizes[a]);
    // Predicts what the two-decimal spinner will show. A size of 0.126 gives 0.13 and is accepted;
    // 0.004 gives 0 and takes the other branch, so setVoxelSize is not asked to store a zero.
    const double shown = std::round(size * 100.0) / 100.0;
    if (std::isfinite(size) && shown > 0.0 && size <= spinner->maximum()) {
      // The size takes the spinner's precision (it is written back when the shown
      // value changes).
      spinner->setValue(size);
    } else {
      // The spinner cannot hold this size (too small for two decimals, too large, or
      // not a number): it shows what it can and the volume keeps its exact size.
      LOG_INFO << "Voxel size " << kAxisNames[a] << " " << size << " is outside what the Volume Scale "
               << "control shows; it is kept as it is";
      // Silent, so the limited display cannot overwrite the volume: a size of 250 shows as 99.99
      // and stays 250. For NaN the spinner keeps its previous number.
      spinner->setValue(size, true);
    }
  }

  initLightingControls();

  // Can be lower than the volume's own channel count; the index is also used for the Scene's
  // per-channel arrays, so the loop must stop here.
  const int channels = m_scene->channelCount();
  if (static_cast<int64_t>(image.sizeC()) > channels) {
    LOG_WARNING << "The appearance panel shows the first " << channels << " of " << image.sizeC()
                << " channels";
  }
  for (int i = 0; i < channels; ++i) {
    Section* section = createChannelSection(i);
    // Remembered so that the next call can remove exactly these rows.
    m_channelSections.push_back(section);
    m_mainLayout->addRow(section);
  }
}

// Builds the controls of channel i. The scene and volume must exist and i must be below the
// channel count, as OnNewImage ensures. The channel pointer only supplies start values; the
// handlers capture the index and go through channelAt.
Section*
QAppearanceSettingsWidget::createChannelSection(int i)
{
  const size_t s = static_cast<size_t>(i);
  ImageChannel* channel = m_scene->volume->channel(static_cast<uint32_t>(i));
  auto* section = new Section(channel->name, 0, true, m_scene->enabled[s], this);
  section->setObjectName(QString("channel%1").arg(i));
  setTip(section->toggleButton(),
         QString("Show or hide the controls of channel %1 (%2)").arg(i).arg(channel->name));
  setTip(section->checkBox(), "Show this channel in the render");
  auto* form = new QFormLayout();
  setUpForm(form);

  auto* plot = new QHistogramPlot(section);
  plot->setObjectName("histogram");
  // Without a histogram the plot has no bars, but the table and window are still drawn.
  if (channel->histogram) {
    plot->setCounts(channel->histogram->bins);
  }
  plot->setLut(channel->lut);
  plot->setWindowLevel(channel->window, channel->level);
  setTip(plot,
         QString("Histogram of the channel's values from %1 to %2 (log counts), its window shaded and its "
                 "lookup table drawn over it. Drag an edge of the window to move it; drag inside to move "
                 "the level")
           .arg(channel->min)
           .arg(channel->max));
  form->addRow(plot);

  // Set silently, so the channel keeps the table it came with until the user edits it. The lower
  // end equals the plot's kMinWindow, so the narrowest window a drag makes still fits the slider.
  auto* window = makeSlider(section, "window", 0.001, 1.0, 4, 0.01, channel->window);
  addRow(form,
         "Window",
         window,
         "Width of the value range mapped from transparent to opaque (fraction of the data range)");
  auto* level = makeSlider(section, "level", 0.001, 1.0, 4, 0.01, channel->level);
  addRow(form,
         "Level",
         level,
         "Centre of the value range mapped from transparent to opaque (fraction of the data range)");

  // Shows the channel's current table, window and level in the plot.
  auto showChannel = [this, i, plot]() {
    if (ImageChannel* c = channelAt(i)) {
      plot->setLut(c->lut);
      plot->setWindowLevel(c->window, c->level);
    }
  };
  // Reads both sliders, whichever of them moved. A QNumericSlider updates its spin box before it
  // emits, so value() already holds the new number here. The plot is refreshed last, from what the
  // channel now stores.
  auto applyWindowLevel = [this, i, window, level, showChannel]() {
    ImageChannel* c = channelAt(i);
    if (!c) {
      return;
    }
    c->applyWindowLevel(static_cast<float>(window->value()), static_cast<float>(level->value()));
    setDirty(TransferFunctionDirty);
    showChannel();
  };
  // The section is the context object, so the connection ends when the section is deleted.
  connect(window, &QNumericSlider::valueChanged, section, applyWindowLevel);
  connect(level, &QNumericSlider::valueChanged, section, applyWindowLevel);
  connect(plot,
          &QHistogramPlot::windowLevelChanged,
          section,
          [window, level, applyWindowLevel](double w, double l) {
            // Both values are set silently and applied once; with signals the channel would first
            // be given the new window with the old level. The sliders also limit the request: a
            // level of 1.2 is held at 1, and the plot then shows 1.
            window->setValue(w, true);
            level->setValue(l, true);
            applyWindowLevel();
          });

  struct AutoButton
  {
    const char* text;
    const char* tip;
    // Null selects applyPercentiles, which takes two arguments and so does not fit this pointer
    // type.
    void (ImageChannel::*apply)();
    // Whether the method changes window and level, so that the sliders have to be brought up to
    // date.
    bool setsWindow;
  };
  static const AutoButton kButtons[5] = {
    { "Auto", "Automatic window from the histogram's populated bins", &ImageChannel::applyAuto, true },
    { "BestFit", "Window that clips a tenth of the samples at each end", &ImageChannel::applyBestFit, true },
    { "ChimX",
      "Table rising from the 10% to the 99% point of the values (window and level kept)",
      &ImageChannel::applyChimX,
      false },
    { "Eq", "Histogram-equalised table (window and level kept)", &ImageChannel::applyEqualized, false },
    { "Pct98", "Window from the 50% to the 98.3% point of the values", nullptr, true },
  };
  auto* buttons = new QHBoxLayout();
  for (const AutoButton& b : kButtons) {
    auto* button = new QPushButton(b.text, section);
    button->setObjectName(b.text);
    setTip(button, b.tip);
    buttons->addWidget(button);
    // The button's entry is captured by value, so each handler carries its own method and flag.
    connect(button, &QPushButton::clicked, section, [this, i, b, window, level, showChannel]() {
      ImageChannel* c = channelAt(i);
      if (!c) {
        return;
      }
      if (b.apply) {
        (c->*b.apply)();
      } else {
        c->applyPercentiles(kPercentileLow, kPercentileHigh);
      }
      if (b.setsWindow) {
        // Silently, so the method's table stays in force until a slider moves.
        window->setValue(c->window, true);
        level->setValue(c->level, true);
      }
      // The sliders were set silently or not at all, so nothing else reports the change.
      setDirty(TransferFunctionDirty);
      // Needed for every button: even those that keep the window replace the table the plot draws.
      showChannel();
    });
  }
  form->addRow(buttons);

  auto* opacity = makeSlider(section, "opacity", 0.0, 1.0, 4, 0.01, m_scene->opacity[s]);
  addRow(form, "Opacity", opacity, "Opacity multiplier of this channel");
  connect(opacity, &QNumericSlider::valueChanged, section, [this, i](double v) {
    // Used only as a check that the channel can still be edited; the opacity itself lives in the
    // Scene.
    if (channelAt(i)) {
      m_scene->opacity[static_cast<size_t>(i)] = static_cast<float>(v);
      setDirty(TransferFunctionDirty);
    }
  });

  struct ColorField
  {
    const char* label;
    const char* name;
    // Names one of the Scene's per-channel colour arrays, so one loop can build all the colour
    // rows.
    std::array<glm::vec3, Scene::MAX_CHANNELS> Scene::*colors;
    const char* tip;
  };
  static const ColorField kColors[3] = {
    { "DiffuseColor", "diffuseColor", &Scene::diffuse, "Colour of this channel: click to choose" },
    { "SpecularColor",
      "specularColor",
      &Scene::specular,
      "Colour of this channel's highlights: click to choose" },
    { "EmissiveColor", "emissiveColor", &Scene::emissive, "Colour this channel glows with: click to choose" },
  };
  for (const ColorField& field : kColors) {
    auto* button = new QColorPushButton(section);
    button->setObjectName(field.name);
    button->SetColor(toQColor((m_scene->*field.colors)[s]), true);
    // The stored colour takes the button's 16-bit form, so both agree from now on.
    (m_scene->*field.colors)[s] = toVec3(button->GetColor());
    // Raised because the line above may have changed the stored colour slightly.
    setDirty(RenderParamsDirty);
    addRow(form, field.label, button, field.tip);
    // The button follows its dialog live, so the colour is stored at every change and not only
    // when the dialog closes.
    connect(button, &QColorPushButton::currentColorChanged, section, [this, i, field](const QColor& c) {
      if (channelAt(i)) {
        (m_scene->*field.colors)[static_cast<size_t>(i)] = toVec3(c);
        setDirty(RenderParamsDirty);
      }
    });
  }

  auto* glossiness = makeSlider(section, "glossiness", 0.0, 100.0, 4, 0.01, m_scene->glossiness[s]);
  addRow(form, "Glossiness", glossiness, "Glossiness of this channel's surfaces: higher is shinier");
  connect(glossiness, &QNumericSlider::valueChanged, section, [this, i](double v) {
    if (channelAt(i)) {
      m_scene->glossiness[static_cast<size_t>(i)] = static_cast<float>(v);
      setDirty(TransferFunctionDirty);
    }
  });

  // Covers a click on the box and a setChecked call with signals alike.
  connect(section, &Section::checked, this, [this, i](bool on) {
    if (channelAt(i)) {
      m_scene->enabled[static_cast<size_t>(i)] = on;
      setDirty(ChannelsDirty);
    }
  });

  // Opacity, glossiness and the shown flag stay as the Scene holds them; the renderer
  // re-reads them (and the channel selection) at its next frame.
  setDirty(TransferFunctionDirty | ChannelsDirty);

  // Comes after the last row, since the section sizes its animation to the finished form.
  section->setContentLayout(form);
  return section;
}
