#include "renderlib/gl/Gl.h"

#include "renderlib/render/raymarch/RenderGL.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/render/common/FrameUpdates.h"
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
  if (m_image3d || m_display.hasPrograms()) {
    LOG_DEBUG << "RenderGL destroyed without cleanUpResources; its GL objects stay with their context";
    if (m_image3d) {
      m_image3d->abandon();
    }
    m_display.abandon();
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

  m_display.createPrograms();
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
RenderGL::releaseDrawable()
{
  if (m_image3d) {
    m_fusesOfReleasedDrawables += m_image3d->fuseCount();
    m_image3d->destroy();
    m_image3d.reset();
  }
}

void
RenderGL::prepareDrawable()
{
  releaseDrawable();
  m_image3d = std::make_unique<Image3Dv33>(m_scene->volume);
  m_image3d->setup();
  m_frameTimer.start();
  emit m_status.RenderBegin();
}

void
RenderGL::resize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  const float ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0.0f ? devicePixelRatio : 1.0f;
  if (width == m_w && height == m_h && ratio == m_devicePixelRatio && m_display.outputFramebuffer()) {
    return;
  }
  {
    // The new target is left bound by creation; the caller's framebuffer comes back.
    FramebufferBindingGuard keep;
    m_display.createPrograms();
    m_display.resize(width, height);
  }
  m_w = width;
  m_h = height;
  m_devicePixelRatio = ratio;
}

void
RenderGL::render(const Camera& camera)
{
  if (!m_scene || !m_scene->volume || !m_renderSettings) {
    return;
  }
  const FrameUpdates updates = takeFrameUpdates(*m_renderSettings);
  applySceneUpdates(*m_scene, updates);
  if (!m_image3d || m_image3d->volume() != m_scene->volume || updates.volumeData()) {
    prepareDrawable();
  }

  const RayMarchMode mode = m_renderSettings->rayMarchMode == RayMarchMode_MaxIntensity
                              ? RayMarchMode_MaxIntensity
                              : RayMarchMode_Composite;
  {
    FramebufferBindingGuard keep;
    m_image3d->chooseLayout(camera, *m_scene);
    // Render parameters, shown channels and lookup tables are what the fuse reads; the
    // drawable compares them with what its textures hold, so a raised bit with nothing
    // changed costs no fuse, and a colour command (which raises no bit) still shows.
    m_image3d->prepareTexture(*m_scene, mode);

    const GLuint target = m_display.outputFramebuffer();
    if (target != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, target);
      CheckFramebufferStatus("bind framebuffer for ray march");
      glViewport(0, 0, static_cast<GLsizei>(m_w), static_cast<GLsizei>(m_h));
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      // The march's colour and opacity go into the target as they are; the display
      // pass lays them over black (colour times opacity), as blending them into the
      // view over its black clear would.
      glDisable(GL_BLEND);
      glDisable(GL_DEPTH_TEST);
      m_image3d->render(camera, *m_scene, *m_renderSettings, m_devicePixelRatio, mode);
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_BLEND);
    }
  }
  m_display.draw(m_w, m_h, m_devicePixelRatio);

  const float d = static_cast<float>(m_frameTimer.elapsed());
  m_timingRender.AddDuration(d);
  emit m_status.StatisticChanged(
    "Performance", "Render Image", QString::number(m_timingRender.m_average, 'f', 2), "ms.", "");
  m_frameTimer.restart();
}

QImage
RenderGL::readImage() const
{
  return m_display.readImage();
}

void
RenderGL::cleanUpResources()
{
  releaseDrawable();
  m_display.release();
  m_w = 0;
  m_h = 0;
  m_devicePixelRatio = 1.0f;
}
