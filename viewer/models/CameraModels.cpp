/*
 * Holds the camera values edited in the viewer and copies them into the render camera on request.
 * A setter emits Changed even when the value is the same as before, and the QCameraModel slots
 * merge the sub-models' signals into one without arguments. ApplyCameraModel pulls the values
 * through getters and emits nothing, so calling it from a Changed handler does not loop.
 */
#include "viewer/models/CameraModels.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"

QFilm::QFilm(QObject* parent)
  : QObject(parent)
{
}

void
QFilm::SetWidth(int width)
{
  m_width = width;
  // Raised before the signal, so a directly connected handler that applies the model already sees
  // the new size as pending.
  m_resolutionChanged = true;
  emit Changed(*this);
}

void
QFilm::SetHeight(int height)
{
  m_height = height;
  m_resolutionChanged = true;
  emit Changed(*this);
}

void
QFilm::SetExposure(float exposure)
{
  m_exposure = exposure;
  emit Changed(*this);
}

void
QFilm::SetExposureIterations(int iterations)
{
  m_exposureIterations = iterations;
  emit Changed(*this);
}

void
QFilm::SetNoiseReduction(bool on)
{
  m_noiseReduction = on;
  emit Changed(*this);
}

QAperture::QAperture(QObject* parent)
  : QObject(parent)
{
}

void
QAperture::SetSize(float size)
{
  m_size = size;
  emit Changed(*this);
}

QProjection::QProjection(QObject* parent)
  : QObject(parent)
{
}

void
QProjection::SetFieldOfView(float fieldOfView)
{
  m_fieldOfView = fieldOfView;
  emit Changed(*this);
}

QFocus::QFocus(QObject* parent)
  : QObject(parent)
{
}

void
QFocus::SetType(int type)
{
  m_type = type;
  emit Changed(*this);
}

void
QFocus::SetFocalDistance(float focalDistance)
{
  m_focalDistance = focalDistance;
  emit Changed(*this);
}

QCameraModel::QCameraModel(QObject* parent)
  : QObject(parent)
{
}

void
QCameraModel::OnFilmChanged()
{
  emit Changed();
}

void
QCameraModel::OnApertureChanged()
{
  emit Changed();
}

void
QCameraModel::OnProjectionChanged()
{
  emit Changed();
}

void
QCameraModel::OnFocusChanged()
{
  emit Changed();
}

void
ApplyCameraModel(QCameraModel& model, Camera& camera, RenderSettings& renderSettings)
{
  QFilm& film = model.GetFilm();
  // The camera stores the complement of the model's value: the default 0.75 arrives as 0.25.
  camera.m_exposure = 1.0f - film.GetExposure();
  camera.m_exposureIterations = film.GetExposureIterations();

  if (film.IsResolutionChanged()) {
    camera.m_film.SetWidth(film.GetWidth());
    camera.m_film.SetHeight(film.GetHeight());
    camera.Update();
    // Clearing the flag keeps later calls, such as one after an aperture edit, from raising
    // FilmResolutionDirty again.
    film.ClearResolutionChanged();
    renderSettings.dirtyFlags.SetDirty(FilmResolutionDirty);
  }

  camera.Update();

  camera.m_apertureSize = model.GetAperture().GetSize();
  camera.m_fieldOfView = model.GetProjection().GetFieldOfView();
  camera.m_focusType = model.GetFocus().GetType();
  camera.m_focalDistance = model.GetFocus().GetFocalDistance();

  renderSettings.noiseReduction = film.GetNoiseReduction();
  // Raised on each call, whether or not a value differs from the last one.
  renderSettings.dirtyFlags.SetDirty(CameraDirty);
}
