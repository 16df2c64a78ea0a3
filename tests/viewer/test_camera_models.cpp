/*
 * Drives the camera model through its setters and checks what ApplyCameraModel then writes into a
 * Camera and a RenderSettings. An edit first emits a signal from the sub-object it touches;
 * nothing reaches the camera until ApplyCameraModel copies the values and raises dirty flags. A
 * change of film size is remembered in the model until that call consumes it, so the order of
 * edit, apply and flag clearing matters here. Each test builds its own objects and shares no state
 * with the others.
 */
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "viewer/models/CameraModels.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
} // namespace

TEST(CameraModel, FilmWidthRaisesResolutionDirtyExposureDoesNot)
{
  QCameraModel model;
  Camera camera;
  RenderSettings rs;
  int filmSignals = 0;
  // The film arrives by reference, and comparing addresses shows that listeners get the model's
  // own film rather than a copy.
  QObject::connect(&model.GetFilm(), &QFilm::Changed, [&](const QFilm& film) {
    EXPECT_EQ(&film, &model.GetFilm());
    ++filmSignals;
  });

  // 0.75 is already the default exposure, yet one signal is expected: the setter reports even when
  // the value stays the same.
  model.GetFilm().SetExposure(0.75f);
  EXPECT_EQ(filmSignals, 1);
  ApplyCameraModel(model, camera, rs);
  EXPECT_FALSE(rs.dirtyFlags.HasFlag(FilmResolutionDirty));
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(CameraDirty));
  // The camera stores one minus the model's exposure: 1 - 0.75 = 0.25, whose reciprocal is 4.
  EXPECT_FLOAT_EQ(camera.m_exposure, 0.25f);
  EXPECT_FLOAT_EQ(1.0f / camera.m_exposure, 4.0f);
  // The model's film is 800 wide by default, so 640 shows that the size is left alone while the
  // resolution is not marked as changed.
  EXPECT_EQ(camera.m_film.m_width, 640);

  rs.dirtyFlags.ClearAll();
  model.GetFilm().SetWidth(1024);
  EXPECT_EQ(filmSignals, 2);
  EXPECT_TRUE(model.GetFilm().IsResolutionChanged());
  ApplyCameraModel(model, camera, rs);
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(FilmResolutionDirty));
  EXPECT_TRUE(rs.dirtyFlags.HasFlag(CameraDirty));
  EXPECT_FALSE(model.GetFilm().IsResolutionChanged());
  EXPECT_EQ(camera.m_film.m_width, 1024);
  EXPECT_EQ(camera.m_film.m_height, 600);
  EXPECT_FLOAT_EQ(camera.m_film.m_aspectRatio, 1024.0f / 600.0f);

  // The flag was consumed: a second application does not resize again.
  rs.dirtyFlags.ClearAll();
  ApplyCameraModel(model, camera, rs);
  EXPECT_FALSE(rs.dirtyFlags.HasFlag(FilmResolutionDirty));
}

TEST(CameraModel, AppliesApertureProjectionFocusAndNoiseReduction)
{
  QCameraModel model;
  Camera camera;
  RenderSettings rs;
  model.GetAperture().SetSize(0.02f);
  model.GetProjection().SetFieldOfView(30.0f);
  model.GetFocus().SetType(1);
  model.GetFocus().SetFocalDistance(2.5f);
  model.GetFilm().SetExposureIterations(4);
  model.GetFilm().SetNoiseReduction(false);
  ApplyCameraModel(model, camera, rs);
  EXPECT_FLOAT_EQ(camera.m_apertureSize, 0.02f);
  EXPECT_FLOAT_EQ(camera.m_fieldOfView, 30.0f);
  EXPECT_EQ(camera.m_focusType, 1);
  EXPECT_FLOAT_EQ(camera.m_focalDistance, 2.5f);
  EXPECT_EQ(camera.m_exposureIterations, 4);
  EXPECT_FALSE(rs.noiseReduction);
  // The new field of view takes effect at the next Update().
  EXPECT_NEAR(camera.m_film.m_screen.z, std::tan(27.5 * kPi / 180.0), 1e-5);
  // The screen's z is the tangent of half the field of view: still 55 / 2 = 27.5 degrees before
  // this call, 30 / 2 = 15 after it.
  camera.Update();
  EXPECT_NEAR(camera.m_film.m_screen.z, std::tan(15.0 * kPi / 180.0), 1e-5);
}

TEST(CameraModel, DefaultsAndSignals)
{
  QCameraModel model;
  EXPECT_EQ(model.GetFilm().GetWidth(), 800);
  EXPECT_EQ(model.GetFilm().GetHeight(), 600);
  EXPECT_FLOAT_EQ(model.GetFilm().GetExposure(), 0.75f);
  EXPECT_EQ(model.GetFilm().GetExposureIterations(), 1);
  EXPECT_FALSE(model.GetFilm().IsResolutionChanged());
  EXPECT_FLOAT_EQ(model.GetAperture().GetSize(), 0.0f);
  EXPECT_FLOAT_EQ(model.GetProjection().GetFieldOfView(), 55.0f);
  EXPECT_FLOAT_EQ(model.GetFocus().GetFocalDistance(), 0.75f);

  // Connected by signature, as the camera panel does.
  QObject::connect(&model.GetFilm(), SIGNAL(Changed(const QFilm&)), &model, SLOT(OnFilmChanged()));
  QObject::connect(
    &model.GetAperture(), SIGNAL(Changed(const QAperture&)), &model, SLOT(OnApertureChanged()));
  QObject::connect(
    &model.GetProjection(), SIGNAL(Changed(const QProjection&)), &model, SLOT(OnProjectionChanged()));
  QObject::connect(&model.GetFocus(), SIGNAL(Changed(const QFocus&)), &model, SLOT(OnFocusChanged()));
  QSignalSpy spy(&model, &QCameraModel::Changed);
  const QFocus* emitted = nullptr;
  QObject::connect(&model.GetFocus(), &QFocus::Changed, [&](const QFocus& focus) { emitted = &focus; });
  model.GetFilm().SetHeight(10);
  model.GetAperture().SetSize(1.0f);
  model.GetProjection().SetFieldOfView(40.0f);
  model.GetFocus().SetFocalDistance(3.0f);
  // Four edits through four connections give four signals; connecting a sub-object twice would
  // raise the count.
  EXPECT_EQ(spy.count(), 4);
  EXPECT_EQ(emitted, &model.GetFocus());
  EXPECT_TRUE(model.GetFilm().IsResolutionChanged());
}
