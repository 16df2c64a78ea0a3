/*
 * Renders a volume with the single-pass renderer into a framebuffer of its own and turns the
 * result into a QImage. The constructor sets up volume, scene and camera first, then the target
 * and the renderer. Tests may call showOnly() to isolate a channel, then frame(), and examine the
 * image with pixelAt() and litPixels().
 */
#include "renderlib/gl/Gl.h"

#include "RayMarchRig.h"

RayMarchRig::RayMarchRig(std::shared_ptr<ImageXYZC> volume, int width, int height, bool identityLuts)
{
  if (identityLuts) {
    for (uint32_t c = 0; c < volume->sizeC(); ++c) {
      std::vector<float> ramp(256);
      for (int i = 0; i < 256; ++i) {
        ramp[size_t(i)] = i / 255.0f;
      }
      volume->channel(c)->lut = ramp;
    }
  }
  scene.initLights();
  scene.volume = volume;
  scene.initSceneFromImage(volume);
  camera.m_film.SetSize(width, height);
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();
  camera.Update();
  target = std::make_unique<Framebuffer>(width, height, GL_RGBA8);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  renderer = std::make_unique<RenderGL>(&settings);
  renderer->setScene(&scene);
  renderer->initialize(unsigned(width), unsigned(height));
}

RayMarchRig::~RayMarchRig()
{
  if (renderer) {
    renderer->cleanUpResources();
  }
  target.reset();
}

void
RayMarchRig::showOnly(int c, const glm::vec3& colour)
{
  for (int i = 0; i < Scene::MAX_CHANNELS; ++i) {
    scene.enabled[size_t(i)] = i == c;
  }
  // The channel number indexes the scene's arrays directly, so it must lie in 0 to MAX_CHANNELS -
  // 1.
  scene.diffuse[size_t(c)] = colour;
  scene.opacity[size_t(c)] = 1.0f;
  settings.dirtyFlags.SetDirty(ChannelsDirty);
}

QImage
RayMarchRig::frame()
{
  glBindFramebuffer(GL_FRAMEBUFFER, target->id());
  renderer->render(camera);
  QImage img(target->width(), target->height(), QImage::Format_RGBA8888);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads from the framebuffer bound above, so the target must stay bound until here.
  glReadPixels(0, 0, target->width(), target->height(), GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // OpenGL delivers the bottom row first; the vertical flip makes row 0 the top.
  return img.mirrored();
}

glm::ivec3
pixelAt(const QImage& frame, int x, int y)
{
  const uchar* p = frame.constScanLine(y) + 4 * x;
  return glm::ivec3(p[0], p[1], p[2]);
}

int
litPixels(const QImage& frame, int threshold)
{
  int n = 0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const glm::ivec3 p = pixelAt(frame, x, y);
      // The comparison is strict: with threshold 8, a component of 8 is dark and 9 is lit. Alpha
      // does not count.
      n += (p.r > threshold || p.g > threshold || p.b > threshold) ? 1 : 0;
    }
  }
  return n;
}
