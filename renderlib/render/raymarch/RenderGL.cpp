#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/RenderGL.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/render/raymarch/Image3Dv33.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <cmath>

RenderGL::RenderGL(RenderSettings* renderSettings)
  : m_renderSettings(renderSettings)
{
}

RenderGL::~RenderGL()
{
  // Without cleanUpResources the context may not be current (or another one may be,
  // whose objects carry the same names): the GL objects are left to their context.
  if (m_image3d) {
    LOG_DEBUG << "RenderGL destroyed without cleanUpResources; its GL objects stay with their context";
    m_image3d->abandon();
  }
}

int
RenderGL::fuseCount() const
{
  return m_fusesOfReleasedDrawables + (m_image3d ? m_image3d->fuseCount() : 0);
}

void
RenderGL::initialize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  GLint units = 0;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  LOG_DEBUG << "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: " << units;

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  CheckGLError("init gl state");

  if (m_scene && m_scene->volume) {
    prepareDrawable();
  }
  resize(width, height, devicePixelRatio);
}

void
RenderGL::prepareDrawable()
{
  if (m_image3d) {
    m_fusesOfReleasedDrawables += m_image3d->fuseCount();
    m_image3d->destroy();
    m_image3d.reset();
  }
  m_image3d = std::make_unique<Image3Dv33>(m_scene->volume);
  m_image3d->setup();
  m_frameTimer.start();
  emit m_status.RenderBegin();
}

void
RenderGL::resize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  m_w = width;
  m_h = height;
  m_devicePixelRatio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0.0f ? devicePixelRatio : 1.0f;
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

void
RenderGL::render(const Camera& camera)
{
  if (!m_scene || !m_scene->volume || !m_renderSettings) {
    return;
  }
  Flags& flags = m_renderSettings->dirtyFlags;
  if (!m_image3d || m_image3d->volume() != m_scene->volume || flags.HasFlag(VolumeDataDirty)) {
    prepareDrawable();
  }

  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const RayMarchMode mode = m_renderSettings->rayMarchMode == RayMarchMode_MaxIntensity
                              ? RayMarchMode_MaxIntensity
                              : RayMarchMode_Composite;
  // Render parameters, shown channels and lookup tables are what the fuse reads; the
  // drawable compares them with what its textures hold, so a raised bit with nothing
  // changed costs no fuse, and a colour command (which raises no bit) still shows.
  m_image3d->chooseLayout(camera, *m_scene);
  m_image3d->prepareTexture(*m_scene, mode);
  flags.ClearAll();

  glViewport(0,
             0,
             static_cast<GLsizei>(static_cast<float>(m_w) * m_devicePixelRatio),
             static_cast<GLsizei>(static_cast<float>(m_h) * m_devicePixelRatio));
  m_image3d->render(camera, *m_scene, *m_renderSettings, m_devicePixelRatio, mode);

  const float d = static_cast<float>(m_frameTimer.elapsed());
  m_timingRender.AddDuration(d);
  emit m_status.StatisticChanged(
    "Performance", "Render Image", QString::number(m_timingRender.m_average, 'f', 2), "ms.", "");
  m_frameTimer.restart();
}

void
RenderGL::cleanUpResources()
{
  if (m_image3d) {
    m_fusesOfReleasedDrawables += m_image3d->fuseCount();
    m_image3d->destroy();
    m_image3d.reset();
  }
}
