// The camera panel over a real camera model: initial values, edits reaching the model
// and the camera, and model changes shown back silently.
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "viewer/controls/NumericSlider.h"
#include "viewer/docks/CameraDock.h"
#include "viewer/models/CameraModels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Members are constructed in declaration order and destroyed in reverse, so the model and settings
// must stay above the dock, which is given their addresses.
struct CameraPanel : ::testing::Test
{
  QCameraModel model;
  RenderSettings rs;
  QCameraDockWidget dock{ nullptr, &model, &rs };

  template<class T>
  T* find(const char* name)
  {
    // Looks a control up by type and object name. The function returns a value, so it cannot use
    // an ASSERT macro: a missing control is recorded as a failure and null goes back to the
    // caller.
    T* w = dock.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Types text into a slider's spin box and commits it with Enter, as a user does.
  void type(QNumericSlider* slider, const QString& text)
  {
    QLineEdit* edit = slider->spinner()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    slider->spinner()->setFocus();
    // With the old text selected, the first key replaces it instead of inserting into it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
};

} // namespace

TEST_F(CameraPanel, StartsAtTheModelWithoutChangingIt)
{
  QSignalSpy changed(&model, SIGNAL(Changed()));
  model.GetFocus().SetFocalDistance(0.75f); // the model holds a distance the control ignores at first
  // Drops the signal from the setter above, so the zero expected below covers only the
  // construction of the second dock.
  changed.clear();
  QCameraDockWidget fresh(nullptr, &model, &rs);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(fresh.windowTitle(), "Camera");
  EXPECT_DOUBLE_EQ(fresh.findChild<QNumericSlider*>("exposure")->value(), 0.75);
  EXPECT_EQ(fresh.findChild<QComboBox*>("exposureIterations")->currentText(), "1");
  EXPECT_TRUE(fresh.findChild<QCheckBox*>("noiseReduction")->isChecked());
  EXPECT_DOUBLE_EQ(fresh.findChild<QNumericSlider*>("fieldOfView")->value(), 55.0);
  EXPECT_DOUBLE_EQ(fresh.findChild<QNumericSlider*>("apertureSize")->value(), 0.0);
  // The control starts at 0 although the model holds 0.75, and building the dock must not push
  // that 0 into the model.
  EXPECT_DOUBLE_EQ(fresh.findChild<QNumericSlider*>("focalDistance")->value(), 0.0);
  const QStringList titles{ "Film", "Aperture", "Projection", "Focus" };
  for (const QString& t : titles) {
    bool found = false;
    for (QGroupBox* box : fresh.findChildren<QGroupBox*>()) {
      if (box->title() == t) {
        found = true;
        EXPECT_EQ(box->toolTip(), t + " properties");
      }
    }
    EXPECT_TRUE(found) << t.toStdString();
  }
}

TEST_F(CameraPanel, EditsReachTheModelAndTheCamera)
{
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
  QSignalSpy changed(&model, SIGNAL(Changed()));

  auto* exposure = find<QNumericSlider>("exposure");
  type(exposure, "0.25");
  EXPECT_FLOAT_EQ(model.GetFilm().GetExposure(), 0.25f);
  // The slider's integer position is the value times 10000, so 0.25 sits at 2500. The QSlider::
  // prefix reaches the integer value instead of the derived class's own.
  EXPECT_EQ(exposure->slider()->QSlider::value(), 2500);
  EXPECT_EQ(changed.count(), 1);
  Camera camera;
  ApplyCameraModel(model, camera, rs);
  // The camera gets the complement of the typed exposure, 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(camera.m_exposure, 0.75f);

  // The combo's index is not the count itself: index 3 stands for 8 iterations.
  find<QComboBox>("exposureIterations")->setCurrentIndex(3);
  EXPECT_EQ(model.GetFilm().GetExposureIterations(), 8);
  find<QCheckBox>("noiseReduction")->click();
  EXPECT_FALSE(model.GetFilm().GetNoiseReduction());
  // One signal each for the exposure, the iterations and the check box.
  EXPECT_EQ(changed.count(), 3);

  // The field of view holds 10 to 150: 5 is refused at Enter, 200 cannot be typed.
  auto* fov = find<QNumericSlider>("fieldOfView");
  // These checks fix only that the value stays in range and that the model agrees with the
  // control, not which value is left after a refused entry.
  for (const char* text : { "5", "200" }) {
    SCOPED_TRACE(text);
    type(fov, text);
    EXPECT_GE(fov->value(), 10.0);
    EXPECT_LE(fov->value(), 150.0);
    EXPECT_FLOAT_EQ(model.GetProjection().GetFieldOfView(), static_cast<float>(fov->value()));
  }
  type(fov, "150");
  EXPECT_FLOAT_EQ(model.GetProjection().GetFieldOfView(), 150.0f);

  // Without the silent argument setValue reports like an edit, so values set from code reach the
  // model too.
  find<QNumericSlider>("apertureSize")->setValue(0.02);
  EXPECT_FLOAT_EQ(model.GetAperture().GetSize(), 0.02f);
  find<QNumericSlider>("focalDistance")->setValue(3.5);
  EXPECT_FLOAT_EQ(model.GetFocus().GetFocalDistance(), 3.5f);
}

TEST_F(CameraPanel, ModelChangesAreShownSilently)
{
  struct Case
  {
    const char* control;
    std::function<void(QCameraModel&)> set;
    double shown;
  };
  const Case cases[] = {
    { "apertureSize", [](QCameraModel& m) { m.GetAperture().SetSize(0.05f); }, 0.05 },
    { "exposure", [](QCameraModel& m) { m.GetFilm().SetExposure(0.4f); }, 0.4 },
    { "fieldOfView", [](QCameraModel& m) { m.GetProjection().SetFieldOfView(30.0f); }, 30.0 },
    { "focalDistance", [](QCameraModel& m) { m.GetFocus().SetFocalDistance(2.5f); }, 2.5 },
  };
  // A new spy for each case keeps its count free of the signals from earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    QSignalSpy changed(&model, SIGNAL(Changed()));
    c.set(model);
    // The model holds floats, and 0.4f widened to double is not exactly 0.4, hence the tolerance.
    EXPECT_NEAR(find<QNumericSlider>(c.control)->value(), c.shown, 1e-6);
    // If the control reported the value it was just shown, the model would be set again and the
    // count would be 2.
    EXPECT_EQ(changed.count(), 1) << "no second change of the model";
  }

  QSignalSpy changed(&model, SIGNAL(Changed()));
  model.GetFilm().SetExposureIterations(4);
  EXPECT_EQ(find<QComboBox>("exposureIterations")->currentText(), "4");
  // A count the combo does not offer shows no selection, not a wrong one.
  model.GetFilm().SetExposureIterations(3);
  EXPECT_EQ(find<QComboBox>("exposureIterations")->currentIndex(), -1);
  // Two setters, two signals: clearing the selection must not write back to the model, which would
  // overwrite the 3.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(model.GetFilm().GetExposureIterations(), 3);
}
