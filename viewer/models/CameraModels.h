#pragma once

#include <QObject>

struct Camera;
struct RenderSettings;

// User-editable camera values of the desktop viewer. Each setter stores its value
// and emits Changed with the model itself. GUI thread only.
class QFilm : public QObject
{
  Q_OBJECT

public:
  explicit QFilm(QObject* parent = nullptr);

  int GetWidth() const { return m_width; }
  void SetWidth(int width);
  int GetHeight() const { return m_height; }
  void SetHeight(int height);
  float GetExposure() const { return m_exposure; }
  void SetExposure(float exposure);
  int GetExposureIterations() const { return m_exposureIterations; }
  void SetExposureIterations(int iterations);
  bool GetNoiseReduction() const { return m_noiseReduction; }
  void SetNoiseReduction(bool on);

  // Raised by the width and height setters; the camera application consumes it.
  bool IsResolutionChanged() const { return m_resolutionChanged; }
  void ClearResolutionChanged() { m_resolutionChanged = false; }

signals:
  void Changed(const QFilm& Film);

private:
  int m_width = 800;
  int m_height = 600;
  float m_exposure = 0.75f;
  int m_exposureIterations = 1;
  bool m_noiseReduction = true; // matches RenderSettings::noiseReduction
  bool m_resolutionChanged = false;
};

class QAperture : public QObject
{
  Q_OBJECT

public:
  explicit QAperture(QObject* parent = nullptr);

  float GetSize() const { return m_size; }
  void SetSize(float size);

signals:
  void Changed(const QAperture& Aperture);

private:
  float m_size = 0.0f;
};

class QProjection : public QObject
{
  Q_OBJECT

public:
  explicit QProjection(QObject* parent = nullptr);

  // Degrees.
  float GetFieldOfView() const { return m_fieldOfView; }
  void SetFieldOfView(float fieldOfView);

signals:
  void Changed(const QProjection& Projection);

private:
  float m_fieldOfView = 55.0f;
};

class QFocus : public QObject
{
  Q_OBJECT

public:
  explicit QFocus(QObject* parent = nullptr);

  int GetType() const { return m_type; }
  void SetType(int type);
  float GetFocalDistance() const { return m_focalDistance; }
  void SetFocalDistance(float focalDistance);

signals:
  void Changed(const QFocus& Focus);

private:
  int m_type = 0; // carried through, read by no renderer
  float m_focalDistance = 0.75f;
};

// Aggregates the four sub-models. Their Changed signals are connected to the
// On...Changed slots by whoever builds the camera panel; each slot emits Changed().
class QCameraModel : public QObject
{
  Q_OBJECT

public:
  explicit QCameraModel(QObject* parent = nullptr);

  QFilm& GetFilm() { return m_film; }
  QAperture& GetAperture() { return m_aperture; }
  QProjection& GetProjection() { return m_projection; }
  QFocus& GetFocus() { return m_focus; }
  const QFilm& GetFilm() const { return m_film; }
  const QAperture& GetAperture() const { return m_aperture; }
  const QProjection& GetProjection() const { return m_projection; }
  const QFocus& GetFocus() const { return m_focus; }

signals:
  void Changed();

public slots:
  void OnFilmChanged();
  void OnApertureChanged();
  void OnProjectionChanged();
  void OnFocusChanged();

private:
  QFilm m_film;
  QAperture m_aperture;
  QProjection m_projection;
  QFocus m_focus;
};

// Copies the models into the camera (the 3-D view's OnUpdateCamera): exposure and
// iterations, the film size when the model's resolution changed (then
// FilmResolutionDirty and the flag cleared), Update(), aperture, field of view and
// focus, then the noise-reduction flag into the render settings and CameraDirty.
void ApplyCameraModel(QCameraModel& model, Camera& camera, RenderSettings& renderSettings);
