#pragma once

#include <QGroupBox>

#include <array>
#include <cstdint>
#include <vector>

class QComboBox;
class QColorPushButton;
class QDoubleSpinner;
class QFormLayout;
class QFrame;
class QHistogramPlot;
class QNumericSlider;
class QTransferFunction;
class RangeWidget;
class Scene;
class Section;
class ImageChannel;
struct Light;
struct RenderSettings;

// The appearance panel's controls: renderer and shading, density, mixture and step
// sizes; the Volume Scale, ROI and Lighting sections; one section per channel of the
// current volume. Every edit is written straight into the Scene or the render
// settings (or the appearance notifier) and raises its dirty bit:
//
//   density, shading type, mixture   notifier (the view copies them, TransferFunctionDirty)
//   renderer                         notifier (the view replaces its renderer)
//   primary, secondary step size     primaryStepSize, secondaryStepSize   RenderParamsDirty
//   volume scale X, Y, Z             volume's physical size, boundingBox CameraDirty
//   ROI X, Y, Z                      clipRegion                           RoiDirty
//   lighting rows                    the sky light and the area light       LightsDirty
//   window, level, the five buttons  the channel's lookup table (window, level)
//                                                                         TransferFunctionDirty
//   opacity, glossiness              opacity, glossiness                  TransferFunctionDirty
//   diffuse, specular, emissive      diffuse, specular, emissive          RenderParamsDirty
//   channel check box                enabled                              ChannelsDirty
//
// After each edit that raises a dirty bit the widget emits Edited, so that a view
// which had nothing left to draw paints the edit at once instead of finding the bit at
// its next look (the notifier's edits reach the view through the notifier itself).
//
// Values pushed from the model into the controls are shown silently, so showing a
// value never echoes back as an edit. Until OnNewImage gives it a scene, edits aimed at
// the Scene are ignored.
//
// Contract: the notifier and the render settings are not owned and must outlive the
// widget; the render settings must be the ones the 3-D view gives the notifier (the
// widget writes step sizes and dirty bits into them directly). The Scene given to
// OnNewImage is not owned either and must outlive the widget or be replaced by the
// next OnNewImage. GUI thread only.
class QAppearanceSettingsWidget : public QGroupBox
{
  Q_OBJECT

public:
  // Reads the render settings once for the initial control values; construction
  // sends nothing to the notifier or the render settings.
  QAppearanceSettingsWidget(QWidget* parent,
                            QTransferFunction* transferFunction,
                            RenderSettings* renderSettings);

  // After each successful open: discards the channel sections, remembers the scene,
  // and when it holds a volume rewrites step sizes, clip region, voxel sizes and
  // lights through their controls (so the stored values take the controls' precision)
  // and builds one section per channel (at most Scene::MAX_CHANNELS). Null forgets
  // the scene.
  void OnNewImage(Scene* scene);

  Scene* scene() const { return m_scene; }
  // The sections of the current volume's channels, in channel order. Object names:
  // "channel<i>"; inside each, "histogram", "window", "level", "Auto", "BestFit",
  // "ChimX", "Eq", "Pct98", "opacity", "diffuseColor", "specularColor",
  // "emissiveColor", "glossiness".
  const std::vector<Section*>& channelSections() const { return m_channelSections; }

  QComboBox* rendererCombo() const { return m_rendererCombo; }
  QComboBox* shadingCombo() const { return m_shadingCombo; }
  // "rayMarchMode": composite or maximum intensity, shown while "OpenGL simple" is chosen.
  QComboBox* rayMarchModeCombo() const { return m_rayMarchModeCombo; }

signals:
  // An edit has just raised its dirty bits in the render settings.
  void Edited();

public slots:
  void OnSetDensityScale(double DensityScale);
  void OnSetGradientFactor(double GradientFactor);
  void OnSetRendererType(int Index);
  // Writes the chosen mode into the render settings and raises RenderParamsDirty.
  void OnSetRayMarchMode(int Index);
  void OnSetShadingType(int Index);
  void OnSetStepSizePrimaryRay(double StepSizePrimaryRay);
  void OnSetStepSizeSecondaryRay(double StepSizeSecondaryRay);
  void OnTransferFunctionChanged();

private:
  void addRendererRows();
  void showRayMarchMode(bool shown);
  void createVolumeScaleSection();
  void createRoiSection();
  void createLightingSection();
  void initLightingControls();
  Section* createChannelSection(int channel);

  void setDirty(uint32_t bits);
  // The channel when a scene with a volume holds it, else null.
  ImageChannel* channelAt(int channel) const;
  Light* light(int index) const;

  void setVoxelSize(int axis, double value);
  void setClip(int axis, bool maximum, int percent);
  // Colour row r (0 area light, 1 to 3 sky top, middle, bottom): the button's colour
  // and the slider's intensity into the light.
  void writeColorRow(int row, double intensity);

  QFormLayout* m_mainLayout;
  QComboBox* m_rendererCombo;
  QComboBox* m_rayMarchModeCombo = nullptr;
  QWidget* m_rayMarchModeLabel = nullptr;
  QNumericSlider* m_densityScaleSlider;
  QComboBox* m_shadingCombo;
  QNumericSlider* m_gradientFactorSlider;
  QNumericSlider* m_stepSizePrimaryRaySlider;
  QNumericSlider* m_stepSizeSecondaryRaySlider;

  Section* m_scaleSection = nullptr;
  std::array<QDoubleSpinner*, 3> m_scaleSpinners{};
  Section* m_clipSection = nullptr;
  std::array<RangeWidget*, 3> m_clipRanges{};

  Section* m_lightingSection = nullptr;
  QNumericSlider* m_areaLightTheta = nullptr;
  QNumericSlider* m_areaLightPhi = nullptr;
  QNumericSlider* m_areaLightSize = nullptr;
  QNumericSlider* m_areaLightDistance = nullptr;
  // Intensity sliders and colour buttons: area light, sky top, sky middle, sky bottom.
  std::array<QNumericSlider*, 4> m_intensitySliders{};
  std::array<QColorPushButton*, 4> m_colorButtons{};

  QFrame* m_line = nullptr;
  std::vector<Section*> m_channelSections;

  QTransferFunction* m_transferFunction;
  RenderSettings* m_renderSettings;
  Scene* m_scene = nullptr;
};
