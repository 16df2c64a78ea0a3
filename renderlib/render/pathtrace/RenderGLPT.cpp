#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/SceneFence.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/gl/GLTimer.h"
#include "renderlib/gl/Image2D.h"
#include "renderlib/render/common/FrameUpdates.h"
#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/scene/Camera.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {
constexpr int kMaxIterationsPerFrame = 1024;

// A zero or negative exposure term would give an infinite or negative gain; the
// largest finite gain keeps the tone map defined (0 * inf would be NaN).
float
inverseExposure(float exposure)
{
  if (!std::isfinite(exposure) || exposure <= 1e-6f) {
    return 1e6f;
  }
  return 1.0f / exposure;
}
} // namespace

void
RenderGLPT::setSampleSeries(unsigned int series)
{
  m_options.sampleSeries = series;
  if (m_renderBufferShader) {
    m_renderBufferShader->setSampleSeries(series);
  }
}

RenderGLPT::RenderGLPT(RenderSettings* renderSettings, const PathTraceOptions& options)
  : m_renderSettings(renderSettings)
  , m_options(options)
{
}

RenderGLPT::~RenderGLPT()
{
  // GL objects still alive here belong to a context that may not be current (or
  // another context may be, whose objects carry the same names): deleting them now
  // could delete someone else's. Their names are left to their context, which frees
  // them when it is destroyed; owners call cleanUpResources first. (The programs are
  // Qt's, which defer deletion to a current context of their own share group.) The
  // volume textures are the exception: ImageGpu releases them when it is destroyed.
  if (m_fsq || m_fbF32 || m_fbF32Accum || m_renderBufferShader || m_display.hasPrograms() ||
      m_denoiser.hasPrograms()) {
    LOG_DEBUG << "RenderGLPT destroyed without cleanUpResources; its GL objects stay with their context";
    if (m_fsq) {
      m_fsq->abandon();
    }
    if (m_fbF32) {
      m_fbF32->abandon();
    }
    if (m_fbF32Accum) {
      m_fbF32Accum->abandon();
    }
    m_display.abandon();
    m_denoiser.abandon();
  }
  m_majorants.abandon();
}

void
RenderGLPT::initialize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  createPrograms();

  if (m_scene) {
    m_volume.upload(*m_scene);
  } else {
    m_volume.release();
  }
  CheckGLError("init gl volume");

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  CheckGLError("init gl state");

  resize(width, height, devicePixelRatio);
}

void
RenderGLPT::createPrograms()
{
  // Compiling the path-trace program is the costly part of making a renderer, so the
  // programs are made once and only the targets follow the size.
  m_display.createPrograms();
  if (!m_fsq) {
    m_fsq = std::make_unique<FSQ>();
    m_fsq->create(glm::vec2(-1.0f, 1.0f), glm::vec2(-1.0f, 1.0f));
    m_fsq->init();
  }
  if (!m_renderBufferShader) {
    m_renderBufferShader = std::make_unique<GLPTVolumeShader>(m_options);
  }
  m_denoiser.createPrograms();
}

void
RenderGLPT::releaseTargets()
{
  m_shown = 0;
  m_fbF32.reset();
  m_fbF32Accum.reset();
  m_display.resize(0, 0);
  m_denoiser.resize(0, 0);
}

void
RenderGLPT::rebuildTargets(unsigned int w, unsigned int h)
{
  releaseTargets();

  m_fbF32 = std::make_unique<Framebuffer>(w, h, GL_RGBA32F, std::vector<GLenum>{ GL_RGBA32F });
  CheckFramebufferStatus("resized float pathtrace sample fb");
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  m_fbF32Accum = std::make_unique<Framebuffer>(w, h, GL_RGBA32F, std::vector<GLenum>{ GL_RGBA32F });
  CheckFramebufferStatus("resized float accumulation fb");
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  m_display.resize(w, h);
  m_denoiser.resize(w, h);
}

void
RenderGLPT::resize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  if (width == m_w && height == m_h && devicePixelRatio == m_devicePixelRatio) {
    return;
  }
  {
    // The new targets are left bound by creation; the caller's framebuffer comes back.
    FramebufferBindingGuard keep;
    // A resize before initialize still gets programs to render with.
    createPrograms();
    rebuildTargets(width, height);
  }
  LOG_DEBUG << "Resized window to " << width << " x " << height;

  m_w = width;
  m_h = height;
  m_devicePixelRatio = devicePixelRatio;
  if (m_renderSettings) {
    m_renderSettings->iterationCount = 0;
  }
}

void
RenderGLPT::doRender(const Camera& camera)
{
  if (!m_scene || !m_scene->volume || !m_renderSettings) {
    return;
  }
  RenderSettings& rs = *m_renderSettings;

  const FrameUpdates updates = takeFrameUpdates(rs);
  const bool uploaded = m_volume.update(*m_scene, updates);
  if (uploaded) {
    emit m_status.RenderBegin();
  }
  applySceneUpdates(*m_scene, updates);
  if (updates.restartsAccumulation()) {
    rs.iterationCount = 0;
  }

  if (!m_fbF32 || !m_fbF32Accum || !m_display.outputFramebuffer() || !m_renderBufferShader) {
    return; // never resized to a real size: nothing to render into
  }

  rs.gradientDelta = 1.0f / static_cast<float>(std::max<uint32_t>(m_scene->volume->maxPixelDimension(), 1));

  const glm::vec3 boxMin = m_scene->boundingBox.min;
  const glm::vec3 boxExtent = m_scene->boundingBox.max - m_scene->boundingBox.min;
  const glm::vec3 clippedMin = boxMin + m_scene->clipRegion.min * boxExtent;
  const glm::vec3 clippedMax = boxMin + m_scene->clipRegion.max * boxExtent;

  int n = rs.iterationCount;
  FramebufferBindingGuard keep;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);

  const glm::mat4 identity(1.0f);
  const ImageGpu& gpu = m_volume.gpu();
  if (!m_options.globalMajorant) {
    m_majorants.update(*m_scene, gpu, uploaded);
  }
  // A frame holds the GL (in the server, the lock every client shares) until it
  // ends, so one frame renders a bounded number of iterations.
  const int iterations = std::min(camera.m_exposureIterations, kMaxIterationsPerFrame);
  for (int i = 0; i < iterations; ++i) {
    waitForQueuedScenes();
    std::optional<GLTimer> timer;
    if (m_options.passTiming) {
      timer.emplace();
    }

    glBindFramebuffer(GL_FRAMEBUFFER, m_fbF32->id());
    glViewport(0, 0, static_cast<GLsizei>(m_w), static_cast<GLsizei>(m_h));
    CheckFramebufferStatus("bind framebuffer for pathtrace iteration");

    m_renderBufferShader->bind();
    m_renderBufferShader->setShadingUniforms(m_scene,
                                             camera,
                                             clippedMin,
                                             clippedMax,
                                             rs,
                                             n,
                                             m_passCounter,
                                             static_cast<int>(m_w),
                                             static_cast<int>(m_h),
                                             gpu,
                                             m_fbF32Accum->colorTextureId(),
                                             m_fbF32Accum->secondColorTextureId(),
                                             m_majorants);
    m_fsq->render(identity);

    if (timer) {
      m_timingRender.AddDuration(timer->ElapsedMs());
    }

    // The accumulation textures must not stay bound while they are render targets.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The new running mean becomes the accumulation, the old one the next target.
    std::swap(m_fbF32, m_fbF32Accum);

    ++n;
    ++m_passCounter;
  }
  rs.iterationCount = n;

  // The film's switch: off shows the running mean exactly as accumulated.
  GLuint shown = m_fbF32Accum->colorTextureId();
  if (rs.noiseReduction) {
    std::optional<GLTimer> timer;
    if (m_options.passTiming) {
      timer.emplace();
    }
    Denoiser::Inputs in;
    in.color = shown;
    in.features = m_fbF32Accum->secondColorTextureId();
    in.sampleCount = rs.iterationCount;
    shown = m_denoiser.run(in, m_noiseReduction, m_options.passTiming);
    if (timer && m_denoiser.lastLevels() > 0) {
      m_timingDenoise.AddDuration(timer->ElapsedMs());
      m_timingPostProcess.AddDuration(m_denoiser.lastFirstPassMs());
      m_timingBlur.AddDuration(m_denoiser.lastLaterLevelsMs());
    }
  } else {
    m_denoiser.skip();
  }
  m_shown = shown;
  waitForQueuedScenes();
  m_display.toneMap(shown, inverseExposure(camera.m_exposure));

  const QString group("Performance");
  const QString ms("ms.");
  emit m_status.StatisticChanged(
    group, "Render Image", QString::number(m_timingRender.m_average, 'f', 2), ms, "");
  emit m_status.StatisticChanged(
    group, "Blur Estimate", QString::number(m_timingBlur.m_average, 'f', 2), ms, "");
  emit m_status.StatisticChanged(
    group, "Post Process Estimate", QString::number(m_timingPostProcess.m_average, 'f', 2), ms, "");
  emit m_status.StatisticChanged(
    group, "De-noise Image", QString::number(m_timingDenoise.m_average, 'f', 2), ms, "");
  emit m_status.StatisticChanged(group, "No. Iterations", QString::number(rs.iterationCount), "", "");
  emit m_status.StatisticChanged(group, "De-noise Levels", QString::number(m_denoiser.lastLevels()), "", "");

  glBindFramebuffer(GL_FRAMEBUFFER, keep.previous());
  CheckFramebufferStatus("bind framebuffer for final draw");
  glEnable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
}

void
RenderGLPT::drawImage()
{
  m_display.draw(m_w, m_h, m_devicePixelRatio);
}

void
RenderGLPT::render(const Camera& camera)
{
  doRender(camera);
  drawImage();
}

void
RenderGLPT::cleanUpResources()
{
  m_volume.release();
  releaseTargets();
  m_fsq.reset();
  m_renderBufferShader.reset();
  m_majorants.release();
  m_display.release();
  m_denoiser.release();
  m_w = 0;
  m_h = 0;
  m_devicePixelRatio = 1.0f;
}

GLuint
RenderGLPT::outputTexture() const
{
  return m_display.outputTexture();
}

GLuint
RenderGLPT::accumulationTexture() const
{
  return m_fbF32Accum ? m_fbF32Accum->colorTextureId() : 0;
}

GLuint
RenderGLPT::featuresTexture() const
{
  return m_fbF32Accum ? m_fbF32Accum->secondColorTextureId() : 0;
}

QImage
RenderGLPT::readImage() const
{
  return m_display.readImage();
}
