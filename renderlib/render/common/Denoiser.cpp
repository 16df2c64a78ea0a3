#include "renderlib/render/common/Denoiser.h"

#include "renderlib/gl/SceneFence.h"
#include "renderlib/gl/Framebuffer.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/GLTimer.h"
#include "renderlib/gl/Image2D.h"
#include "renderlib/render/common/GLDenoiseShader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {
// Tolerances that are not finite and positive would make every weight 0 or NaN;
// they fall back to the defaults.
float
positiveOr(float v, float fallback)
{
  return (std::isfinite(v) && v > 0.0f) ? v : fallback;
}

// Taps more than this far apart find nothing to average on any target the server
// or viewer makes.
constexpr int kMaxLevels = 10;
} // namespace

Denoiser::Denoiser() = default;

Denoiser::~Denoiser()
{
  // Names still held belong to a context that may not be current: leave them to it
  // (owners call release() first).
  abandon();
}

void
Denoiser::createPrograms()
{
  if (hasPrograms()) {
    return;
  }
  m_firstShader = std::make_unique<GLDenoiseFirstShader>();
  m_filterShader = std::make_unique<GLDenoiseShader>();
  m_quad = std::make_unique<FSQ>();
  m_quad->create(glm::vec2(-1.0f, 1.0f), glm::vec2(-1.0f, 1.0f));
  m_quad->init();
  m_sampler = GLSampler::create();
  glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  CheckGLError("denoiser programs");
}

void
Denoiser::resize(unsigned int width, unsigned int height)
{
  m_first.reset();
  m_ping.reset();
  m_pong.reset();
  m_width = 0;
  m_height = 0;
  if (width == 0 || height == 0) {
    return;
  }
  const auto w = static_cast<GLsizei>(width);
  const auto h = static_cast<GLsizei>(height);
  // The first pass's colour, guide and standard deviations; the later levels'
  // colours alternate between two more.
  m_first = std::make_unique<Framebuffer>(w, h, GL_RGBA32F, std::vector<GLenum>{ GL_RGBA32F, GL_RG32F });
  CheckFramebufferStatus("denoiser first-pass fb");
  m_ping = std::make_unique<Framebuffer>(w, h, GL_RGBA32F);
  CheckFramebufferStatus("denoiser ping fb");
  m_pong = std::make_unique<Framebuffer>(w, h, GL_RGBA32F);
  CheckFramebufferStatus("denoiser pong fb");
  m_width = width;
  m_height = height;
}

int
Denoiser::levelsFor(int sampleCount, const NoiseReductionParams& params)
{
  const int full = std::clamp(params.levels, 0, kMaxLevels);
  if (!params.enabled || full == 0 || sampleCount <= 0) {
    return 0;
  }
  const int start = std::max(params.fullStrengthIterations, 1);
  int drop = 0;
  for (long long n = start; n < sampleCount && drop < full; n *= 2) {
    ++drop;
  }
  const int lastLevel = (sampleCount <= params.lastLevelIterations) ? 1 : 0;
  return std::max(full - drop, lastLevel);
}

GLuint
Denoiser::run(const Inputs& inputs, const NoiseReductionParams& params, bool timed)
{
  m_lastLevels = 0;
  const int levels = levelsFor(inputs.sampleCount, params);
  if (levels == 0 || !hasPrograms() || !m_first || inputs.color == 0 || inputs.features == 0) {
    return inputs.color;
  }
  // Inputs of another size would be read out of step with the targets.
  GLint inputWidth = 0;
  GLint inputHeight = 0;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, inputs.color);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &inputWidth);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &inputHeight);
  if (inputWidth != static_cast<GLint>(m_width) || inputHeight != static_cast<GLint>(m_height)) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return inputs.color;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
  const glm::mat4 identity(1.0f);

  const float sigmaLuminance = positiveOr(params.sigmaLuminance, NoiseReductionParams().sigmaLuminance);
  const float sigmaDepth = positiveOr(params.sigmaDepth, NoiseReductionParams().sigmaDepth);
  const float sigmaAlbedo = positiveOr(params.sigmaAlbedo, NoiseReductionParams().sigmaAlbedo);
  const float falloff = (std::isfinite(params.luminanceFalloff) && params.luminanceFalloff > 0.0f)
                          ? std::min(params.luminanceFalloff, 1.0f)
                          : NoiseReductionParams().luminanceFalloff;
  // Past full strength the tolerance narrows as 1 / sqrt(N), as the noise does: the
  // contrast that counts as detail stays the same in absolute terms, so the detail
  // of an image that has converged is kept (the levels drop as well).
  const int full = std::max(params.fullStrengthIterations, 1);
  float levelSigma = sigmaLuminance;
  if (inputs.sampleCount > full) {
    levelSigma *= std::sqrt(static_cast<float>(full) / static_cast<float>(inputs.sampleCount));
  }

  for (GLuint unit : { 0u, 1u, 2u }) {
    glBindSampler(unit, m_sampler);
  }

  // Before the timer: what it waits for is the frame's own work, not the filter's.
  waitForQueuedScenes();
  std::optional<GLTimer> timer;
  if (timed) {
    timer.emplace();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, m_first->id());
  CheckFramebufferStatus("bind framebuffer for denoise first pass");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, inputs.color);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, inputs.features);
  m_firstShader->bind();
  m_firstShader->setShadingUniforms(
    inputs.sampleCount, DenoiseLevelUniforms::fromTolerances(levelSigma, sigmaDepth, sigmaAlbedo));
  m_quad->render(identity);
  m_firstShader->release();
  levelSigma *= falloff;
  if (timer) {
    m_lastFirstPassMs = timer->ElapsedMs();
    timer.emplace();
  }

  GLuint source = m_first->colorTextureId(0);
  if (levels > 1) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_first->colorTextureId(1));
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, m_first->colorTextureId(2));
    m_filterShader->bind();
    Framebuffer* target = m_ping.get();
    for (int level = 1; level < levels; ++level) {
      waitForQueuedScenes();
      glBindFramebuffer(GL_FRAMEBUFFER, target->id());
      CheckFramebufferStatus("bind framebuffer for denoise level");
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, source);
      m_filterShader->setShadingUniforms(
        1 << level, DenoiseLevelUniforms::fromTolerances(levelSigma, sigmaDepth, sigmaAlbedo));
      levelSigma *= falloff;
      m_quad->render(identity);
      source = target->colorTextureId();
      target = (target == m_ping.get()) ? m_pong.get() : m_ping.get();
    }
    m_filterShader->release();
  }
  if (timer) {
    m_lastLaterLevelsMs = levels > 1 ? timer->ElapsedMs() : 0.0f;
  }

  for (GLuint unit : { 2u, 1u, 0u }) {
    glBindSampler(unit, 0);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  CheckGLError("denoise");
  m_lastLevels = levels;
  return source;
}

void
Denoiser::release()
{
  m_first.reset();
  m_ping.reset();
  m_pong.reset();
  m_firstShader.reset();
  m_filterShader.reset();
  m_quad.reset();
  m_sampler.reset();
  m_width = 0;
  m_height = 0;
  m_lastLevels = 0;
}

void
Denoiser::abandon()
{
  // The owners forget their names; the objects themselves are freed as usual (the
  // programs are Qt's, which defer deleting theirs to a current context of their
  // share group).
  for (Framebuffer* fb : { m_first.get(), m_ping.get(), m_pong.get() }) {
    if (fb) {
      fb->abandon();
    }
  }
  if (m_quad) {
    m_quad->abandon();
  }
  m_sampler.abandon();
  m_first.reset();
  m_ping.reset();
  m_pong.reset();
  m_quad.reset();
  m_firstShader.reset();
  m_filterShader.reset();
  m_width = 0;
  m_height = 0;
  m_lastLevels = 0;
}
