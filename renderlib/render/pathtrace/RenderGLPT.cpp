#include "renderlib/gl/Gl.h"

#include "renderlib/render/pathtrace/RenderGLPT.h"

#include "renderlib/scene/Camera.h"
#include "renderlib/render/pathtrace/GLPTVolumeShader.h"
#include "renderlib/render/common/GLToneMapShader.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLCopyShader.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/GLTimer.h"
#include "renderlib/gl/Image2D.h"
#include "renderlib/gl/RectImage2D.h"

#include <algorithm>
#include <optional>
#include <cmath>

namespace {
// Dirty bits that restart the accumulation.
constexpr uint32_t kRestartMask =
  CameraDirty | RenderParamsDirty | LightsDirty | TransferFunctionDirty | RoiDirty;
static_assert(kRestartMask == 0x2A104, "restart mask");

constexpr int kMaxIterationsPerFrame = 1024;

// How many slots of the volume texture the program reads: one per enabled channel,
// at most four (the program's channel count).
int
shownSlots(const Scene& scene)
{
  int n = 0;
  for (int c = 0; c < scene.channelCount() && n < 4; ++c) {
    n += scene.enabled[static_cast<size_t>(c)] ? 1 : 0;
  }
  return n;
}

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

RenderGLPT::RenderGLPT(RenderSettings* renderSettings, const PathTraceOptions& options)
  : m_renderSettings(renderSettings)
  , m_options(options)
{
}

RenderGLPT::~RenderGLPT()
{
  // GL objects still alive here belong to a context that may not be current (or
  // another context may be, whose objects carry the same names): deleting them now
  // could delete someone else's. They are left to their context, which frees them
  // when it is destroyed; owners call cleanUpResources first.
  if (m_imagequad || m_fb || m_fsq || m_fbF32 || m_fbF32Accum || m_renderBufferShader || m_copyShader ||
      m_toneMapShader) {
    LOG_DEBUG << "RenderGLPT destroyed without cleanUpResources; its GL objects stay with their context";
    (void)m_imagequad.release();
    (void)m_fb.release();
    (void)m_fsq.release();
    (void)m_fbF32.release();
    (void)m_fbF32Accum.release();
    (void)m_renderBufferShader.release();
    (void)m_copyShader.release();
    (void)m_toneMapShader.release();
  }
}

void
RenderGLPT::initialize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  m_imagequad = std::make_unique<RectImage2D>();

  uploadVolume();
  CheckGLError("init gl volume");

  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  CheckGLError("init gl state");

  resize(width, height, devicePixelRatio);
}

void
RenderGLPT::uploadVolume()
{
  m_imgGpu.deallocGpu();
  if (m_scene && m_scene->volume) {
    m_imgGpu.allocForChannels(m_scene->volume.get(), m_scene->selectChannels(), shownSlots(*m_scene));
  }
}

void
RenderGLPT::releaseTargets()
{
  m_fb.reset();
  m_fbF32.reset();
  m_fbF32Accum.reset();
  m_renderBufferShader.reset();
  m_copyShader.reset();
  m_toneMapShader.reset();
  m_fsq.reset();
}

void
RenderGLPT::rebuildTargets(unsigned int w, unsigned int h)
{
  releaseTargets();

  m_fbF32 = std::make_unique<Framebuffer>(w, h, GL_RGBA32F);
  CheckFramebufferStatus("resized float pathtrace sample fb");
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  m_fbF32Accum = std::make_unique<Framebuffer>(w, h, GL_RGBA32F);
  CheckFramebufferStatus("resized float accumulation fb");
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  m_fsq = std::make_unique<FSQ>();
  m_fsq->create(glm::vec2(-1.0f, 1.0f), glm::vec2(-1.0f, 1.0f));
  m_fsq->init();

  m_renderBufferShader = std::make_unique<GLPTVolumeShader>(m_options);
  m_copyShader = std::make_unique<GLCopyShader>();
  m_toneMapShader = std::make_unique<GLToneMapShader>();

  m_fb = std::make_unique<Framebuffer>(w, h, GL_RGBA8);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void
RenderGLPT::resize(unsigned int width, unsigned int height, float devicePixelRatio)
{
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  if (width == m_w && height == m_h && devicePixelRatio == m_devicePixelRatio) {
    return;
  }
  // Remember the caller's framebuffer: the new targets are left bound by creation.
  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  rebuildTargets(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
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
  Flags& flags = rs.dirtyFlags;

  if (m_imgGpu.volumeTexture == 0 || flags.HasFlag(VolumeDataDirty)) {
    uploadVolume();
    emit m_status.RenderBegin();
  }
  if (flags.HasFlag(FilmResolutionDirty)) {
    rs.iterationCount = 0;
  }
  if (flags.HasFlag(kRestartMask)) {
    if (flags.HasFlag(TransferFunctionDirty)) {
      const uint32_t n = std::min<uint32_t>(m_scene->volume->sizeC(), m_imgGpu.channels.size());
      for (uint32_t i = 0; i < n; ++i) {
        m_imgGpu.updateLutTexture(i, m_scene->volume.get());
      }
    }
    rs.iterationCount = 0;
  }
  if (flags.HasFlag(LightsDirty)) {
    for (int i = 0; i < m_scene->lighting.m_numLights && i < Lighting::MAX_LIGHTS; ++i) {
      m_scene->lighting.m_lights[i].update(m_scene->boundingBox);
    }
    rs.iterationCount = 0;
  }
  if (flags.HasFlag(ChannelsDirty)) {
    m_imgGpu.useVolumeChannels(m_scene->volume.get(), m_scene->selectChannels(), shownSlots(*m_scene));
    rs.iterationCount = 0;
  }
  flags.ClearAll();

  if (!m_fbF32 || !m_fbF32Accum || !m_fb) {
    return; // never resized to a real size: nothing to render into
  }

  rs.gradientDelta = 1.0f / static_cast<float>(std::max<uint32_t>(m_scene->volume->maxPixelDimension(), 1));

  const glm::vec3 boxMin = m_scene->boundingBox.min;
  const glm::vec3 boxExtent = m_scene->boundingBox.max - m_scene->boundingBox.min;
  const glm::vec3 clippedMin = boxMin + m_scene->clipRegion.min * boxExtent;
  const glm::vec3 clippedMax = boxMin + m_scene->clipRegion.max * boxExtent;

  int n = rs.iterationCount;
  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);

  const glm::mat4 identity(1.0f);
  // A frame holds the GL (in the server, the lock every client shares) until it
  // ends, so one frame renders a bounded number of iterations.
  const int iterations = std::min(camera.m_exposureIterations, kMaxIterationsPerFrame);
  for (int i = 0; i < iterations; ++i) {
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
                                             m_imgGpu,
                                             m_fbF32Accum->colorTextureId());
    m_fsq->render(identity);

    if (timer) {
      m_timingRender.AddDuration(timer->ElapsedMs());
    }

    // The accumulation texture must not stay bound while it is the render target.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);

    glBindFramebuffer(GL_FRAMEBUFFER, m_fbF32Accum->id());
    CheckFramebufferStatus("bind framebuffer for accumulator");

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_fbF32->colorTextureId());
    m_copyShader->bind();
    m_copyShader->setShadingUniforms();
    m_fsq->render(identity);
    m_copyShader->release();

    ++n;
    ++m_passCounter;
  }
  rs.iterationCount = n;

  glBindFramebuffer(GL_FRAMEBUFFER, m_fb->id());
  CheckFramebufferStatus("bind framebuffer for tone map");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_fbF32Accum->colorTextureId());
  m_toneMapShader->bind();
  m_toneMapShader->setShadingUniforms(inverseExposure(camera.m_exposure));
  m_fsq->render(identity);
  m_toneMapShader->release();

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

  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  CheckFramebufferStatus("bind framebuffer for final draw");
  glEnable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
}

void
RenderGLPT::drawImage()
{
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0,
             0,
             static_cast<GLsizei>(static_cast<float>(m_w) * m_devicePixelRatio),
             static_cast<GLsizei>(static_cast<float>(m_h) * m_devicePixelRatio));
  if (m_imagequad && m_fb) {
    m_imagequad->draw(m_fb->colorTextureId());
  }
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
  m_imgGpu.deallocGpu();
  m_imagequad.reset();
  releaseTargets();
  m_w = 0;
  m_h = 0;
  m_devicePixelRatio = 1.0f;
}

GLuint
RenderGLPT::outputTexture() const
{
  return m_fb ? m_fb->colorTextureId() : 0;
}

GLuint
RenderGLPT::accumulationTexture() const
{
  return m_fbF32Accum ? m_fbF32Accum->colorTextureId() : 0;
}

QImage
RenderGLPT::readImage() const
{
  if (!m_fb || m_w == 0 || m_h == 0) {
    return QImage();
  }
  QImage rgba(static_cast<int>(m_w), static_cast<int>(m_h), QImage::Format_RGBA8888);
  QImage out(rgba.width(), rgba.height(), QImage::Format_RGB32);
  if (rgba.isNull() || out.isNull()) {
    LOG_ERROR << "RenderGLPT: cannot allocate a " << m_w << " x " << m_h << " read-back image";
    return QImage();
  }
  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_fb->id());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(
    0, 0, static_cast<GLsizei>(m_w), static_cast<GLsizei>(m_h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.bits());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  CheckGLError("read back output image");

  // Row 0 of the target is the top of the view, which is also QImage's row 0.
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* src = rgba.constScanLine(y);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < rgba.width(); ++x, src += 4) {
      const int a = src[3];
      dst[x] = qRgb((src[0] * a + 127) / 255, (src[1] * a + 127) / 255, (src[2] * a + 127) / 255);
    }
  }
  return out;
}
