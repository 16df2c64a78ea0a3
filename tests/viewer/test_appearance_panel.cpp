// The appearance panel over a real Scene and RenderSettings: what each control writes
// and which dirty bit it raises, the rebuild for a new volume with its write-backs, the
// automatic-table buttons, the histogram plot of a channel, constant channels, many
// channels, tool tips, and the appearance notifier.
#include "support/LogCapture.h"
#include "support/PathTraceScene.h"

#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/Histogram.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/controls/ColorPushButton.h"
#include "viewer/controls/HistogramPlot.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/controls/RangeWidget.h"
#include "viewer/controls/Section.h"
#include "viewer/docks/AppearanceDock.h"
#include "viewer/docks/AppearanceSettingsWidget.h"
#include "viewer/models/TransferFunction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Two pi as a float: the clamp test hands in an angle of 10 and expects this value back as the
// upper end of the theta slider.
constexpr float kTwoPi = 6.2831855f;

// Channel 0: values 0, 100, 200, 300 in equal shares (bins 0, 85, 170, 255);
// channel 1: a spread-out distribution; channel 2: constant 500.
std::shared_ptr<ImageXYZC>
threeChannelVolume()
{
  // The depth of 4 matters to the voxel-size case: with a z size of 4 the box becomes 16 by 16 by
  // 16, a cube. Channel 0 depends on x modulo 4 alone, so each of its four values fills 256 of the
  // 1024 voxels, and 100 of 300 lands in bin 100 / 300 * 255 = 85.
  auto v = makeTestVolume(16, 16, 4, 3, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) -> uint16_t {
    switch (c) {
      case 0:
        return static_cast<uint16_t>((x % 4) * 100);
      case 1:
        return static_cast<uint16_t>((x * x + y * y) * 10 + z * 700 + (x * 7 + y * 3) % 11);
      default:
        // One value throughout gives a channel whose minimum equals its maximum, the case where
        // scaling by the value range would divide by zero.
        return 500;
    }
  });
  // The names have to be set before the volume is opened, because the panel takes its section
  // titles from them while it builds the sections.
  v->setChannelNames({ "Nuclei", "Membranes", "Background" });
  return v;
}

// Fixture with a panel wired to real settings, notifier and scene, but no 3-D view. Edits
// therefore show up directly as values in the scene or settings plus dirty bits, while those that
// go through the notifier stop at the notifier. A test normally calls open() first, since channel
// sections exist only once a volume is there.
struct Panel : ::testing::Test
{
  RenderSettings rs;
  QTransferFunction tf;
  Scene scene;
  // Declared last so that it is destroyed first: the panel was given pointers to tf, rs and scene,
  // which must still exist while it goes away.
  std::unique_ptr<QAppearanceSettingsWidget> panel;

  void SetUp() override
  {
    // The lights are set up here and not left to open(), because one test reads m_lights[1] before
    // a volume has been opened.
    scene.initLights();
    // The panel exists before the notifier receives the settings, so it is already there when the
    // notifier announces the copied values. None of this may count as an edit, which the first
    // test checks.
    panel = std::make_unique<QAppearanceSettingsWidget>(nullptr, &tf, &rs);
    // What the 3-D view does when it is created.
    tf.SetRenderSettings(&rs);
  }

  // Opens a volume in the order the panel depends on: the scene must hold the volume and its final
  // values before OnNewImage reads them. With fresh the scene is initialised from the volume;
  // without it the values already in the scene are what the panel gets to show.
  void open(const std::shared_ptr<ImageXYZC>& volume, bool fresh = true)
  {
    scene.volume = volume;
    if (fresh) {
      scene.initSceneFromImage(volume);
    }
    panel->OnNewImage(&scene);
  }

  // Looks through the whole widget tree below the panel, so it suits names that occur once. Names
  // repeated in each channel section, such as "opacity", need inChannel().
  template<class T>
  T* find(const char* name) const
  {
    T* w = panel->findChild<T*>(name);
    // An ASSERT cannot be used in a function that returns a value, so a wrong name is reported
    // here and null is returned. Callers dereference the result directly, hence the name must
    // match an existing object name and type.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Asks the panel afresh on each call, because OnNewImage deletes the sections of the previous
  // volume; a stored pointer would not outlast a second open().
  Section* section(int i) const { return panel->channelSections().at(static_cast<size_t>(i)); }

  // The same object names recur in each channel's section, so the search is limited to section i.
  template<class T>
  T* inChannel(int i, const char* name) const
  {
    T* w = section(i)->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // The channel belongs to the volume held by the scene. The pointer is good only until
  // scene.volume is replaced.
  ImageChannel* channel(int i) const { return scene.volume->channel(static_cast<uint32_t>(i)); }
};

// One row of the control table: an edit, a check of where the value arrived, and the dirty bits it
// must leave.
struct EditCase
{
  const char* name;
  // The fixture comes in as an argument because the lambdas in the table capture nothing. They can
  // reach its members since Panel is a struct.
  std::function<void(Panel&)> edit;
  std::function<void(Panel&)> check;
  // The exact set of bits, not a minimum. 0 marks the edits that go to the notifier, where no view
  // is attached to turn them into a bit.
  uint32_t bits;
};

// Compares component by component with the few-ulp tolerance of EXPECT_FLOAT_EQ. A failure is
// reported at these lines and not at the caller, so the test's own trace or context has to tell
// which vector was meant.
void
expectVec3(const glm::vec3& a, const glm::vec3& b)
{
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
}

} // namespace

TEST_F(Panel, StartsAtTheRenderSettingsWithoutSendingAnything)
{
  // Checked after SetUp has built the panel and passed the settings through the notifier: filling
  // the controls must not be mistaken for the user editing them.
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0u);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("densityScale")->value(), 8.5);
  EXPECT_EQ(find<QComboBox>("shadingType")->currentText(), "Mixed");
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("gradientFactor")->value(), 50.0);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("primaryStepSize")->value(), 4.0);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("secondaryStepSize")->value(), 4.0);
  EXPECT_EQ(find<QComboBox>("renderer")->currentText(), "Path Traced");
  // The item data, not the text, carries the renderer type. The first entry holds type 0, while
  // the active path tracer is type 1.
  EXPECT_EQ(find<QComboBox>("renderer")->itemData(0).toInt(), 0);
  // The mixture slider is usable because the starting shading type is "Mixed"; another type
  // disables it.
  EXPECT_TRUE(find<QNumericSlider>("gradientFactor")->isEnabled());
  EXPECT_TRUE(panel->channelSections().empty());
}

// Runs the table on one panel, so the rows share state and their order counts: the "level" row
// finds the window at the 0.5 set by the row before. A new row must pick a value that differs from
// the present one, otherwise the control has no change to report.
TEST_F(Panel, EachControlWritesItsValueAndRaisesItsDirtyBit)
{
  const EditCase cases[] = {
    { "primary step size",
      [](Panel& p) { p.find<QNumericSlider>("primaryStepSize")->setValue(7.0); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.rs.primaryStepSize, 7.0f); },
      RenderParamsDirty },
    { "secondary step size",
      [](Panel& p) { p.find<QNumericSlider>("secondaryStepSize")->setValue(0.5); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.rs.secondaryStepSize, 0.5f); },
      RenderParamsDirty },
    { "volume scale Z",
      [](Panel& p) { p.find<QDoubleSpinner>("volumeScaleZ")->setValue(4.0); },
      [](Panel& p) {
        EXPECT_FLOAT_EQ(p.scene.volume->physicalSizeZ(), 4.0f);
        // The other axes must keep their size when one spinner is edited.
        EXPECT_FLOAT_EQ(p.scene.volume->physicalSizeX(), 1.0f);
        // 16 × 16 × (4 × 4): the box is a cube now.
        expectVec3(p.scene.boundingBox.max, glm::vec3(1.0f));
      },
      CameraDirty },
    { "ROI X first",
      [](Panel& p) { p.find<RangeWidget>("roiX")->setFirstValue(20); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.clipRegion.min.x, 0.2f); },
      RoiDirty },
    { "ROI Y second",
      [](Panel& p) { p.find<RangeWidget>("roiY")->setSecondValue(80); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.clipRegion.max.y, 0.8f); },
      RoiDirty },
    { "area light theta",
      [](Panel& p) { p.find<QNumericSlider>("areaLightTheta")->setValue(1.25); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_theta, 1.25f); },
      LightsDirty },
    { "area light phi",
      [](Panel& p) { p.find<QNumericSlider>("areaLightPhi")->setValue(0.5); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_phi, 0.5f); },
      LightsDirty },
    { "area light size",
      [](Panel& p) { p.find<QNumericSlider>("areaLightSize")->setValue(2.5); },
      [](Panel& p) {
        // One slider drives both sides, so the area light stays square.
        EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_width, 2.5f);
        EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_height, 2.5f);
      },
      LightsDirty },
    { "area light distance",
      [](Panel& p) { p.find<QNumericSlider>("areaLightDistance")->setValue(30.0); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_distance, 30.0f); },
      LightsDirty },
    { "area light intensity",
      [](Panel& p) { p.find<QNumericSlider>("areaLightIntensity")->setValue(250.0); },
      [](Panel& p) {
        // Brightness goes into the intensity alone; the colour stays at full white and is not
        // multiplied by 250.
        EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[1].m_colorIntensity, 250.0f);
        expectVec3(p.scene.lighting.m_lights[1].m_color, glm::vec3(1.0f));
      },
      LightsDirty },
    { "sky top colour",
      [](Panel& p) { p.find<QColorPushButton>("skyLightTopColor")->SetColor(QColor(255, 0, 0)); },
      [](Panel& p) {
        expectVec3(p.scene.lighting.m_lights[0].m_colorTop, glm::vec3(1.0f, 0.0f, 0.0f));
        EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[0].m_colorTopIntensity, 1.0f);
      },
      LightsDirty },
    { "sky bottom intensity",
      [](Panel& p) { p.find<QNumericSlider>("skyLightBot")->setValue(3.0); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.lighting.m_lights[0].m_colorBottomIntensity, 3.0f); },
      LightsDirty },
    { "window",
      [](Panel& p) { p.inChannel<QNumericSlider>(1, "window")->setValue(0.5); },
      [](Panel& p) {
        // The level is read back from its slider because its starting value depends on the
        // channel, and the table is built from window and level together.
        const float level = static_cast<float>(p.inChannel<QNumericSlider>(1, "level")->value());
        EXPECT_EQ(p.channel(1)->lut, p.channel(1)->histogram->generateWindowLevel(0.5f, level));
        EXPECT_FLOAT_EQ(p.channel(1)->window, 0.5f);
        EXPECT_FLOAT_EQ(p.channel(1)->level, level);
      },
      TransferFunctionDirty },
    { "level",
      [](Panel& p) { p.inChannel<QNumericSlider>(1, "level")->setValue(0.25); },
      [](Panel& p) {
        const float window = static_cast<float>(p.inChannel<QNumericSlider>(1, "window")->value());
        EXPECT_EQ(p.channel(1)->lut, p.channel(1)->histogram->generateWindowLevel(window, 0.25f));
        EXPECT_FLOAT_EQ(p.channel(1)->level, 0.25f);
      },
      TransferFunctionDirty },
    { "opacity",
      [](Panel& p) { p.inChannel<QNumericSlider>(1, "opacity")->setValue(0.3); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.opacity[1], 0.3f); },
      TransferFunctionDirty },
    { "glossiness",
      [](Panel& p) { p.inChannel<QNumericSlider>(1, "glossiness")->setValue(42.0); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.scene.glossiness[1], 42.0f); },
      TransferFunctionDirty },
    { "diffuse colour",
      [](Panel& p) { p.inChannel<QColorPushButton>(1, "diffuseColor")->SetColor(QColor(0, 0, 255)); },
      [](Panel& p) { expectVec3(p.scene.diffuse[1], glm::vec3(0.0f, 0.0f, 1.0f)); },
      RenderParamsDirty },
    { "specular colour",
      [](Panel& p) { p.inChannel<QColorPushButton>(1, "specularColor")->SetColor(QColor(255, 255, 0)); },
      [](Panel& p) { expectVec3(p.scene.specular[1], glm::vec3(1.0f, 1.0f, 0.0f)); },
      RenderParamsDirty },
    { "emissive colour",
      [](Panel& p) { p.inChannel<QColorPushButton>(1, "emissiveColor")->SetColor(QColor(0, 255, 0)); },
      [](Panel& p) { expectVec3(p.scene.emissive[1], glm::vec3(0.0f, 1.0f, 0.0f)); },
      RenderParamsDirty },
    { "channel check box",
      [](Panel& p) { p.section(1)->checkBox()->click(); },
      [](Panel& p) {
        // The first click on the box switches a channel off, since channels start enabled. Channel
        // 0 is checked too, to show that the click reached channel 1 alone.
        EXPECT_FALSE(p.scene.enabled[1]);
        EXPECT_TRUE(p.scene.enabled[0]);
      },
      ChannelsDirty },
    // The notifier carries these to the view, which raises TransferFunctionDirty.
    { "density",
      [](Panel& p) { p.find<QNumericSlider>("densityScale")->setValue(20.0); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.tf.GetDensityScale(), 20.0f); },
      0u },
    { "mixture",
      [](Panel& p) { p.find<QNumericSlider>("gradientFactor")->setValue(12.5); },
      [](Panel& p) { EXPECT_FLOAT_EQ(p.tf.GetGradientFactor(), 12.5f); },
      0u },
    { "shading type",
      [](Panel& p) { p.find<QComboBox>("shadingType")->setCurrentIndex(0); },
      [](Panel& p) { EXPECT_EQ(p.tf.GetShadingType(), 0); },
      0u },
    { "renderer",
      [](Panel& p) { p.find<QComboBox>("renderer")->setCurrentIndex(0); },
      [](Panel& p) { EXPECT_EQ(p.tf.GetRendererType(), 0); },
      0u },
  };

  // Opening writes values back into the scene and raises bits of its own, which is why the loop
  // clears the flags before each edit.
  open(threeChannelVolume());
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    rs.dirtyFlags.ClearAll();
    // Created anew in each round, so the count covers this row's edit alone.
    QSignalSpy edited(panel.get(), &QAppearanceSettingsWidget::Edited);
    c.edit(*this);
    c.check(*this);
    // Compares the complete set, so a control that raises a second, needless bit fails as well.
    EXPECT_EQ(rs.dirtyFlags.GetBits(), c.bits);
    // A raised bit is announced, so that a resting view paints it at once.
    EXPECT_EQ(edited.count() > 0, c.bits != 0u);
  }
}

TEST_F(Panel, ShadingTypeSetsTheMixtureControlsEnabledState)
{
  QSignalSpy changed(&tf, SIGNAL(Changed()));
  auto* combo = find<QComboBox>("shadingType");
  auto* mixture = find<QNumericSlider>("gradientFactor");
  // The combo starts at index 2, so going to 1 and back to 2 makes two real changes. Each must
  // yield exactly one Changed.
  combo->setCurrentIndex(1);
  EXPECT_FALSE(mixture->isEnabled());
  EXPECT_EQ(changed.count(), 1);
  combo->setCurrentIndex(2);
  EXPECT_TRUE(mixture->isEnabled());
  EXPECT_EQ(changed.count(), 2);
}

// Follows one running count of Changed through the test: 0 after unchanged and refused values, 1
// after the density, 2 after the shading type, 3 after new settings. An extra emission anywhere
// shifts the later checks.
TEST_F(Panel, NotifierDropsUnchangedValuesAndRefusesNonFiniteOnes)
{
  QSignalSpy changed(&tf, SIGNAL(Changed()));
  QSignalSpy renderer(&tf, SIGNAL(ChangedRenderer(int)));
  tf.SetRendererType(1);
  EXPECT_EQ(renderer.count(), 0) << "the renderer already active";
  find<QComboBox>("renderer")->setCurrentIndex(0);
  ASSERT_EQ(renderer.count(), 1);
  EXPECT_EQ(renderer.takeFirst().at(0).toInt(), 0);

  // These three are the values the notifier already holds, so setting them again must stay silent.
  tf.SetDensityScale(8.5f);
  tf.SetShadingType(2);
  tf.SetGradientFactor(50.0f);
  EXPECT_EQ(changed.count(), 0);
  {
    // The inner block ends the capture right after the two refused calls. NaN needs a test of its
    // own in the setter, because it compares unequal to every number and would pass a plain "has
    // it changed" check.
    LogCapture log;
    tf.SetDensityScale(std::nanf(""));
    tf.SetGradientFactor(INFINITY);
    EXPECT_TRUE(log.contains("refused"));
  }
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FLOAT_EQ(tf.GetDensityScale(), 8.5f);

  // A change from the notifier's side is shown without echo.
  tf.SetDensityScale(33.0f);
  // Exactly one: the slider that now shows 33 must not send its value back as a second change.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("densityScale")->value(), 33.0);
  tf.SetShadingType(1);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(find<QComboBox>("shadingType")->currentIndex(), 1);
  EXPECT_FALSE(find<QNumericSlider>("gradientFactor")->isEnabled());

  // SetRenderSettings copies the three values in and announces them.
  RenderSettings other;
  other.densityScale = 2.0f;
  other.shadingType = 0;
  other.gradientFactor = 7.0f;
  // Three values change at once, yet the count rises by one, from 2 to 3.
  tf.SetRenderSettings(&other);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_FLOAT_EQ(tf.GetDensityScale(), 2.0f);
  EXPECT_EQ(tf.GetShadingType(), 0);
  EXPECT_FLOAT_EQ(tf.GetGradientFactor(), 7.0f);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("gradientFactor")->value(), 7.0);
}

TEST_F(Panel, EditsBeforeAnyVolumeAreIgnoredAndTheOpenShowsTheScene)
{
  // No scene has been handed to the panel yet, so these edits have nowhere to go and must leave no
  // dirty bit behind.
  find<QNumericSlider>("areaLightTheta")->setValue(2.0);
  find<QNumericSlider>("areaLightIntensity")->setValue(5.0);
  find<RangeWidget>("roiX")->setFirstValue(30);
  find<QDoubleSpinner>("volumeScaleX")->setValue(3.0);
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0u);

  // Copied before open(), which initialises the scene again and would hide an edit that had
  // slipped through.
  const Scene pristine = scene;
  EXPECT_FLOAT_EQ(pristine.lighting.m_lights[1].m_theta, 0.0f);
  open(threeChannelVolume());
  // The sliders were left at 2 and 5 above; opening must bring them back to what the scene holds.
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("areaLightTheta")->value(), 0.0);
  EXPECT_DOUBLE_EQ(find<QNumericSlider>("areaLightIntensity")->value(), 100.0);
  EXPECT_EQ(find<RangeWidget>("roiX")->firstValue(), 0);
  EXPECT_FLOAT_EQ(scene.clipRegion.min.x, 0.0f);
}

TEST_F(Panel, OnNewImageBuildsExactlyTheCurrentVolumesSections)
{
  open(threeChannelVolume());
  ASSERT_EQ(panel->channelSections().size(), 3u);
  EXPECT_EQ(section(0)->title(), "Nuclei");
  EXPECT_EQ(section(1)->title(), "Membranes");
  EXPECT_EQ(section(2)->title(), "Background");
  EXPECT_TRUE(section(2)->isChecked());
  EXPECT_FALSE(section(0)->isExpanded());
  // QPointer becomes null when its object is destroyed. The test runs no event loop before
  // checking it, so the sections have to be deleted at once and not merely scheduled for deletion.
  QPointer<Section> old = section(0);

  auto one =
    makeTestVolume(8, 8, 2, 1, [](uint32_t, uint32_t x, uint32_t, uint32_t) { return uint16_t(x * 10); });
  one->setChannelNames({ "DAPI" });
  open(one);
  EXPECT_TRUE(old.isNull()) << "the first volume's sections are deleted";
  ASSERT_EQ(panel->channelSections().size(), 1u);
  EXPECT_EQ(section(0)->title(), "DAPI");
  // Counts in the widget tree, not in the panel's own list, so a section dropped from the list but
  // still a child would be found. The name filter leaves out sections that are not for channels.
  int sections = 0;
  for (Section* s : panel->findChildren<Section*>()) {
    sections += s->objectName().startsWith("channel") ? 1 : 0;
  }
  EXPECT_EQ(sections, 1);

  // A Scene without a volume: no sections, nothing else touched.
  Scene empty;
  rs.dirtyFlags.ClearAll();
  panel->OnNewImage(&empty);
  EXPECT_TRUE(panel->channelSections().empty());
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0u);
}

// Opening a volume passes scene values through the controls and writes the results back, so the
// scene ends up holding what the controls can represent. The inputs are chosen to be out of range,
// too fine or degenerate, to make each conversion visible.
TEST_F(Panel, OnNewImageRewritesTheSceneThroughItsControls)
{
  auto v = threeChannelVolume();
  v->setPhysicalSize(0.108f, 0.108f, 0.29f);
  scene.volume = v;
  // Initialising comes first because it would overwrite the values set below. For the same reason
  // OnNewImage is called directly at the end, without open().
  scene.initSceneFromImage(v);
  // In hundredths 0.555 is cut to 55 and 0.999 to 99. For 0.29f the product with 100 rounds to 29
  // in float, but in double it stays at 28.999999 and would be cut to 28.
  scene.clipRegion = BoundingBox(glm::vec3(0.555f, 0.2f, 0.29f), glm::vec3(0.8f, 1.0f, 0.999f));
  // A reference, so the checks after OnNewImage read the rewritten light itself.
  Light& area = scene.lighting.m_lights[1];
  area.m_theta = 10.0f; // beyond the slider's 2π
  // Width and height differ on purpose: the single size slider takes the width, and 2 is written
  // to both.
  area.m_width = 2.0f;
  area.m_height = 3.0f;
  // Black has no brightest component to scale by; dividing by it would be 0 / 0.
  scene.lighting.m_lights[0].m_colorBottom = glm::vec3(0.0f);
  scene.diffuse[1] = glm::vec3(0.123456f, 0.5f, 0.987654f);
  scene.opacity[1] = 0.75f;
  scene.glossiness[2] = 12.0f;
  scene.enabled[2] = false;
  rs.primaryStepSize = 3.0f;
  panel->OnNewImage(&scene);

  // Step sizes: rewritten with the same values.
  EXPECT_FLOAT_EQ(rs.primaryStepSize, 3.0f);
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(RenderParamsDirty));
  // Clip region in whole hundredths, cut toward zero (0.29f is just below 0.29).
  expectVec3(scene.clipRegion.min, glm::vec3(0.55f, 0.2f, 0.29f));
  expectVec3(scene.clipRegion.max, glm::vec3(0.8f, 1.0f, 0.99f));
  EXPECT_EQ(find<RangeWidget>("roiX")->firstValue(), 55);
  EXPECT_EQ(find<RangeWidget>("roiX")->secondValue(), 80);
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(RoiDirty));
  // Voxel sizes rounded to the spinners' two decimals, and the box recomputed.
  EXPECT_FLOAT_EQ(v->physicalSizeX(), 0.11f);
  EXPECT_FLOAT_EQ(v->physicalSizeY(), 0.11f);
  EXPECT_FLOAT_EQ(v->physicalSizeZ(), 0.29f);
  // The box has to be computed from the rounded sizes, not from those the volume came with.
  expectVec3(scene.boundingBox.max, v->normalizedDimensions());
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(CameraDirty));
  // Lights: clamped to the sliders, height from width, colours at full brightness.
  EXPECT_FLOAT_EQ(area.m_theta, kTwoPi);
  EXPECT_FLOAT_EQ(area.m_width, 2.0f);
  EXPECT_FLOAT_EQ(area.m_height, 2.0f);
  expectVec3(area.m_color, glm::vec3(1.0f));
  EXPECT_FLOAT_EQ(area.m_colorIntensity, 100.0f);
  const Light& sky = scene.lighting.m_lights[0];
  expectVec3(sky.m_colorTop, glm::vec3(1.0f));
  EXPECT_FLOAT_EQ(sky.m_colorTopIntensity, 1.0f);
  // A black sky colour becomes white at intensity 0: the same (no) light, no NaN.
  expectVec3(sky.m_colorBottom, glm::vec3(1.0f));
  EXPECT_FLOAT_EQ(sky.m_colorBottomIntensity, 0.0f);
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(LightsDirty));
  // Channel appearance: colours through the buttons' 16-bit form, the rest unchanged.
  const QColor shown = section(1)->findChild<QColorPushButton*>("diffuseColor")->GetColor();
  expectVec3(scene.diffuse[1], glm::vec3(float(shown.redF()), float(shown.greenF()), float(shown.blueF())));
  // One step of a 16-bit colour component, about 0.000015, is the most the passage through the
  // button may change.
  EXPECT_NEAR(scene.diffuse[1].x, 0.123456f, 1.0f / 65535.0f);
  EXPECT_FLOAT_EQ(scene.opacity[1], 0.75f);
  EXPECT_FLOAT_EQ(scene.glossiness[2], 12.0f);
  EXPECT_FALSE(scene.enabled[2]);
  EXPECT_FALSE(section(2)->isChecked());
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(TransferFunctionDirty | ChannelsDirty));
  EXPECT_DOUBLE_EQ(inChannel<QNumericSlider>(1, "opacity")->value(), 0.75);

  // A second volume whose size rounds to what the spinners already show keeps its own.
  auto w = threeChannelVolume();
  // The X spinner still shows 0.11 from the first volume, and 0.108 rounds to the same text. The
  // spinner therefore sees no change and writes nothing back, while 0.5 is stored exactly as it
  // is.
  w->setPhysicalSize(0.108f, 0.5f, 0.29f);
  open(w);
  EXPECT_FLOAT_EQ(w->physicalSizeX(), 0.108f);
  EXPECT_FLOAT_EQ(w->physicalSizeY(), 0.5f);
}

TEST_F(Panel, VoxelSizesTheSpinnersCannotHoldAreKept)
{
  auto v = threeChannelVolume();
  // With two decimals 0.004 would become 0.00 and flatten the box, so the volume's own size has to
  // win over the displayed one.
  v->setPhysicalSize(0.004f, 0.004f, 250.0f);
  open(v);
  EXPECT_FLOAT_EQ(v->physicalSizeX(), 0.004f);
  EXPECT_FLOAT_EQ(v->physicalSizeZ(), 250.0f);
  // Typing 0 would flatten the box: refused.
  rs.dirtyFlags.ClearAll();
  find<QDoubleSpinner>("volumeScaleY")->setValue(0.0);
  EXPECT_FLOAT_EQ(v->physicalSizeY(), 0.004f);
  // A refused value changes nothing, so there is nothing to repaint.
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0u);
}

TEST_F(Panel, AutomaticTableButtonsInstallTheirMethodsTables)
{
  struct ButtonCase
  {
    const char* button;
    // Computes the table straight from the histogram. w and l go in as the channel's current
    // window and level and come back changed only for the methods that choose a window.
    std::function<std::vector<float>(const Histogram&, float& w, float& l)> expected;
    bool setsWindow;
  };
  const ButtonCase cases[] = {
    { "Auto", [](const Histogram& h, float& w, float& l) { return h.generateAuto(w, l); }, true },
    { "BestFit", [](const Histogram& h, float& w, float& l) { return h.generateBestFit(w, l); }, true },
    { "ChimX", [](const Histogram& h, float&, float&) { return h.generateChimX(0.01f, 0.9f); }, false },
    { "Eq", [](const Histogram& h, float&, float&) { return h.generateEqualized(); }, false },
    { "Pct98",
      [](const Histogram& h, float& w, float& l) { return h.generatePercentiles(0.5f, 0.983f, w, l); },
      true },
  };
  open(threeChannelVolume());
  ImageChannel* ch = channel(1);
  auto* window = inChannel<QNumericSlider>(1, "window");
  auto* level = inChannel<QNumericSlider>(1, "level");
  auto* plot = inChannel<QHistogramPlot>(1, "histogram");
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.button);
    // Start from a window no method gives, so following or not is visible.
    window->setValue(0.3);
    level->setValue(0.7);
    // Cleared after the two sliders were moved, since those moves raise the same bit the click is
    // tested for.
    rs.dirtyFlags.ClearAll();
    QSignalSpy windowSpy(window, SIGNAL(valueChanged(double)));
    float w = ch->window;
    float l = ch->level;
    // Computed before the click, while the channel still holds the starting window and level.
    const std::vector<float> expected = c.expected(*ch->histogram, w, l);
    inChannel<QAbstractButton>(1, c.button)->click();
    EXPECT_EQ(ch->lut, expected);
    EXPECT_FLOAT_EQ(ch->window, c.setsWindow ? w : 0.3f);
    EXPECT_FLOAT_EQ(ch->level, c.setsWindow ? l : 0.7f);
    // The channel keeps the method's full float value, while the slider shows a rounded one; 5e-5
    // is half a step in the fourth decimal.
    EXPECT_NEAR(window->value(), c.setsWindow ? w : 0.3, 5e-5);
    EXPECT_NEAR(level->value(), c.setsWindow ? l : 0.7, 5e-5);
    // A signal from the sliders would run the window and level edit, which builds its own table
    // and would overwrite the automatic one just installed.
    EXPECT_EQ(windowSpy.count(), 0) << "the sliders follow silently";
    EXPECT_EQ(rs.dirtyFlags.GetBits(), TransferFunctionDirty);
    // The plot follows the table and the window.
    EXPECT_EQ(plot->window(), ch->window);
    EXPECT_EQ(plot->level(), ch->level);
    EXPECT_EQ(plot->lutPolyline().size(), 256);
    // Widget y grows downward, so a table value of 0 sits at the bottom of the plot and 1 at the
    // top.
    EXPECT_NEAR(plot->lutPolyline()[128].y(),
                plot->plotRect().bottom() - ch->lut[128] * plot->plotRect().height(),
                1e-4);
  }

  // After Auto, moving the level replaces the automatic table with window and level.
  inChannel<QAbstractButton>(1, "Auto")->click();
  level->setValue(0.6);
  // The window comes from the slider and not from the channel, because the edit uses the slider's
  // rounded value and the tables are compared exactly.
  EXPECT_EQ(ch->lut, ch->histogram->generateWindowLevel(static_cast<float>(window->value()), 0.6f));
}

TEST_F(Panel, HistogramPlotShowsTheChannelsOwnHistogramAndWindow)
{
  open(threeChannelVolume());
  ImageChannel* ch = channel(0);
  auto* plot = inChannel<QHistogramPlot>(0, "histogram");
  // With a border of one pixel on each side this leaves 256 by 80 for the plot, so a position t
  // between 0 and 1 lies at x = 1 + t * 256.
  plot->resize(258, 82);
  EXPECT_EQ(plot->counts(), ch->histogram->bins);
  // Four equal bins (0, 85, 170, 255) fill the height; every other bin is empty.
  for (size_t k = 0; k < 256; ++k) {
    const bool filled = k % 85 == 0;
    EXPECT_EQ(plot->barRect(k).isNull(), !filled) << k;
    if (filled) {
      // The four filled bins hold equal counts, so each is the tallest and takes the full 80
      // pixels.
      EXPECT_NEAR(plot->barRect(k).height(), 80.0, 1e-9);
      // Bars are one bin wide and centred on k / 255; bin 85, for example, is centred at 1 + 256 /
      // 3 = 86.33. The first and last are cut in half at the plot's edge, which moves their
      // centres inward by a quarter of a bin.
      EXPECT_NEAR(plot->barRect(k).center().x(),
                  k == 0     ? 1 + 0.25 / 255 * 256
                  : k == 255 ? 257 - 0.25 / 255 * 256
                             : 1 + k / 255.0 * 256,
                  1e-9);
    }
  }
  // The marked window is the channel's.
  const double lo = std::clamp(ch->level - ch->window / 2.0, 0.0, 1.0);
  // The window may reach beyond the data range, so its marked edges are clamped to the plot.
  const double hi = std::clamp(ch->level + ch->window / 2.0, 0.0, 1.0);
  EXPECT_NEAR(plot->windowRect().left(), 1 + lo * 256, 1e-4);
  EXPECT_NEAR(plot->windowRect().right(), 1 + hi * 256, 1e-4);

  // Dragging the high edge sets window and level through the sliders.
  inChannel<QNumericSlider>(0, "window")->setValue(0.5);
  inChannel<QNumericSlider>(0, "level")->setValue(0.5);
  rs.dirtyFlags.ClearAll();
  // Delivers mouse events straight to the plot, without a shown window or a real pointer. A move
  // names no button of its own; held is the state after the event, hence NoButton on release.
  auto mouse = [plot](QEvent::Type type, double x, Qt::MouseButtons held) {
    QMouseEvent e(type,
                  QPointF(x, 40),
                  plot->mapToGlobal(QPoint(int(x), 40)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held,
                  Qt::NoModifier);
    QApplication::sendEvent(plot, &e);
  };
  // With window and level at 0.5 the marked range is 0.25 to 0.75, so the press at x = 193 lands
  // on the high edge. The drag then takes it to x = 225, which is 0.875.
  mouse(QEvent::MouseButtonPress, 1 + 0.75 * 256, Qt::LeftButton);
  mouse(QEvent::MouseMove, 1 + 0.875 * 256, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 1 + 0.875 * 256, Qt::NoButton);
  // The low edge stays at 0.25: the window becomes 0.875 - 0.25 = 0.625 and the level (0.25 +
  // 0.875) / 2 = 0.5625.
  EXPECT_NEAR(inChannel<QNumericSlider>(0, "window")->value(), 0.625, 1e-4);
  EXPECT_NEAR(inChannel<QNumericSlider>(0, "level")->value(), 0.5625, 1e-4);
  EXPECT_NEAR(ch->window, 0.625, 1e-4);
  EXPECT_NEAR(ch->level, 0.5625, 1e-4);
  EXPECT_EQ(ch->lut, ch->histogram->generateWindowLevel(ch->window, ch->level));
  EXPECT_EQ(rs.dirtyFlags.GetBits(), TransferFunctionDirty);
  EXPECT_NEAR(plot->windowRect().right(), 1 + 0.875 * 256, 0.05);
}

TEST_F(Panel, ConstantChannelNeverGivesNaN)
{
  open(threeChannelVolume());
  ImageChannel* ch = channel(2);
  // The point of the test depends on this: without an empty value range the loop would pass for
  // the wrong reason.
  ASSERT_EQ(ch->min, ch->max);
  auto* plot = inChannel<QHistogramPlot>(2, "histogram");
  plot->resize(200, 80);
  for (const char* button : { "Auto", "BestFit", "ChimX", "Eq", "Pct98" }) {
    SCOPED_TRACE(button);
    inChannel<QAbstractButton>(2, button)->click();
    EXPECT_TRUE(std::isfinite(ch->window) && std::isfinite(ch->level));
    for (float v : ch->lut) {
      // An ASSERT, so a broken table stops at its first bad entry and does not report all of them.
      ASSERT_TRUE(std::isfinite(v));
    }
    const QRectF w = plot->windowRect();
    EXPECT_TRUE(std::isfinite(w.left()) && std::isfinite(w.right()));
    EXPECT_TRUE(std::isfinite(plot->barRect(0).height()));
    plot->repaint();
  }
  inChannel<QNumericSlider>(2, "level")->setValue(0.4);
  EXPECT_TRUE(std::isfinite(ch->lut[0]));
}

TEST_F(Panel, ThirtyTwoChannelsScrollWithoutWideningThePanel)
{
  // A second panel inside its own dock, on the same notifier and settings. As a local it is
  // destroyed before the fixture's members it points to.
  QAppearanceDockWidget dock(nullptr, &tf, &rs);
  // Forty channels exceed the 32 that get a section, so the limit and its log message are tested
  // along with the scrolling.
  auto many = makeTestVolume(4, 4, 2, 40, [](uint32_t c, uint32_t x, uint32_t y, uint32_t z) {
    return uint16_t(c * 100 + x + y * 4 + z * 16);
  });
  QStringList names;
  for (int c = 0; c < 40; ++c) {
    names << QString("channel with a long descriptive acquisition name number %1 of the stack").arg(c);
  }
  many->setChannelNames(names);
  scene.volume = many;
  scene.initSceneFromImage(many);
  {
    LogCapture log;
    dock.OnNewImage(&scene);
    EXPECT_TRUE(log.contains("first 32 of 40"));
  }
  QAppearanceSettingsWidget* settings = dock.settingsWidget();
  ASSERT_EQ(settings->channelSections().size(), 32u);

  dock.resize(340, 700);
  dock.show();
  // Scroll ranges and heights are read below; they mean something only after the window has been
  // shown and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
  for (Section* s : settings->channelSections()) {
    s->setExpanded(true);
  }
  // Lets the layout requests posted by expanding the sections run before the geometry is read.
  QApplication::processEvents();
  QScrollArea* area = dock.appearanceWidget()->scrollArea();
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the sections scroll";
  EXPECT_LT(settings->minimumSizeHint().width(), 480) << "long names do not widen the panel";
  // Opened sections take their content's height, not more.
  const Section* last = settings->channelSections().back();
  // Equal limits mean the section's height is fixed, so the layout cannot stretch the last one
  // into spare space.
  EXPECT_EQ(last->minimumHeight(), last->maximumHeight());
  EXPECT_LT(last->height(), 600);
}

TEST_F(Panel, EveryControlHasAToolTip)
{
  open(threeChannelVolume());
  int checked = 0;
  // The search is recursive, so buttons and spin boxes inside compound controls are examined too,
  // each by itself.
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<RangeWidget*>(w) || qobject_cast<QHistogramPlot*>(w);
    if (!control || qobject_cast<QScrollBar*>(w)) {
      continue; // scroll bars belong to the scroll areas, not to the panel's values
    }
    // Qt shows the nearest tip up the parent chain.
    QString tip;
    // Stops below the panel: a tip on the panel as a whole would otherwise make up for missing
    // ones on the controls.
    for (QWidget* p = w; p && p != panel.get() && tip.isEmpty(); p = p->parentWidget()) {
      tip = p->toolTip();
    }
    EXPECT_FALSE(tip.isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    ++checked;
  }
  // Guards against passing on an empty search, for example if the controls were no longer children
  // of the panel.
  EXPECT_GT(checked, 50);
}

TEST_F(Panel, ProjectionComboIsShownForOpenGLSimpleOnlyAndWritesTheRayMarchMode)
{
  auto* renderer = find<QComboBox>("renderer");
  auto* mode = find<QComboBox>("rayMarchMode");
  auto* form = qobject_cast<QFormLayout*>(panel->layout());
  ASSERT_NE(form, nullptr);
  // The form layout keeps the label as a separate widget, so hiding the combo alone would leave
  // its caption standing; both are checked throughout.
  QWidget* label = form->labelForField(mode);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(mode->currentText(), "Composite");
  // isHidden() and not isVisible(): the panel is never shown here, so isVisible() would be false
  // for each child whatever its own state.
  EXPECT_TRUE(mode->isHidden());
  EXPECT_TRUE(label->isHidden());

  renderer->setCurrentIndex(renderer->findData(RendererType_RayMarch));
  EXPECT_FALSE(mode->isHidden());
  EXPECT_FALSE(label->isHidden());
  rs.dirtyFlags.ClearAll();

  // No volume is open, yet the edit takes effect, because the mode is stored in the render
  // settings and not in the scene.
  mode->setCurrentIndex(mode->findData(RayMarchMode_MaxIntensity));
  EXPECT_EQ(rs.rayMarchMode, RayMarchMode_MaxIntensity);
  EXPECT_EQ(rs.dirtyFlags.GetBits(), RenderParamsDirty);
  rs.dirtyFlags.ClearAll();
  mode->setCurrentIndex(mode->findData(RayMarchMode_Composite));
  EXPECT_EQ(rs.rayMarchMode, RayMarchMode_Composite);
  EXPECT_EQ(rs.dirtyFlags.GetBits(), RenderParamsDirty);

  // Back to the path tracer: the row goes, the setting stays for the next switch.
  mode->setCurrentIndex(mode->findData(RayMarchMode_MaxIntensity));
  renderer->setCurrentIndex(renderer->findData(RendererType_PathTrace));
  EXPECT_TRUE(mode->isHidden());
  EXPECT_TRUE(label->isHidden());
  EXPECT_EQ(rs.rayMarchMode, RayMarchMode_MaxIntensity);
}

// Uses no fixture, because the mode has to be in the settings before the panel is constructed, and
// the fixture builds its panel in SetUp.
TEST(PanelStart, ProjectionComboStartsAtTheSettingsMode)
{
  RenderSettings rs;
  rs.rayMarchMode = RayMarchMode_MaxIntensity;
  QTransferFunction tf;
  QAppearanceSettingsWidget panel(nullptr, &tf, &rs);
  auto* mode = panel.findChild<QComboBox*>("rayMarchMode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->currentText(), "Maximum Intensity");
  // Showing the stored mode must not raise the bit that choosing it in the combo does.
  EXPECT_EQ(rs.dirtyFlags.GetBits(), 0u);
}
