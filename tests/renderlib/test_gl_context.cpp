// GL contexts by platform: current on one thread after another, objects shared with
// the context that made them, and the preload cache's volume texture lent only where
// it is visible and shows the right channels. Each case runs in its own process.
#include "renderlib/gl/Gl.h"

#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/GLContext.h"
#include "renderlib/gl/GLObject.h"
#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Surfaceless EGL is added unconditionally, so the list is not empty even on a machine without a
// display.
std::vector<GLPlatform>
platformsHere()
{
  std::vector<GLPlatform> out;
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
    out.push_back(GLPlatform::Qt);
  }
  out.push_back(GLPlatform::EglSurfaceless);
  return out;
}

// The platform is the test parameter, so each body below runs once per entry given to
// INSTANTIATE_TEST_SUITE_P.
class GLContextTest : public ::testing::TestWithParam<GLPlatform>
{
protected:
  void SetUp() override
  {
    // A skip raised in SetUp keeps the test body from running, so no Qt context is attempted
    // without a display.
    if (GetParam() == GLPlatform::Qt && qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
  }
};

// A 4 x 1 RGBA8 texture holding 0, 1, 2, ... 15.
GLTexture
makeTexture()
{
  // Byte i holds the value i, so a checked index also says where it came from: byte 5 is texel 1,
  // green, because 5 = 1 * 4 + 1.
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = uint8_t(i);
  }
  GLTexture t = GLTexture::create();
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Another context may read this texture next, from another thread. Waiting for the upload to
  // complete here means that reader finds the finished contents.
  glFinish();
  return t;
}

// The caller must have a context current in which the name exists. The array starts at zero, so a
// read that delivers nothing cannot pass for 5, 7 or 15.
std::array<uint8_t, 16>
readTexture(GLuint t)
{
  std::array<uint8_t, 16> bytes{};
  glBindTexture(GL_TEXTURE_2D, t);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return bytes;
}

std::shared_ptr<ImageXYZC>
volume(uint32_t channels)
{
  const uint32_t n = 8;
  // The size is in bytes: five channels of 8 x 8 x 8 two-byte samples take 5120.
  auto samples = ImageXYZC::allocateSamples(size_t(n) * n * n * channels * sizeof(uint16_t));
  auto* values = reinterpret_cast<uint16_t*>(samples.get());
  for (size_t i = 0; i < size_t(n) * n * n * channels; ++i) {
    // A fixed multiplicative scramble, not a random source: i = 0 gives 0 and i = 1 gives 10125.
    // Two volumes of the same shape therefore hold identical values and differ only in their
    // allocation.
    values[i] = uint16_t((i * 2654435761u) >> 18);
  }
  return std::make_shared<ImageXYZC>(n, n, n, channels, 16, samples);
}

} // namespace

TEST_P(GLContextTest, CurrentOnOneThreadThenAnother)
{
  std::unique_ptr<GLContext> context = GLContext::create(GetParam(), GLContext::Options());
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_TRUE(context->isCurrent());
  EXPECT_EQ(GLContext::current(), context.get());
  EXPECT_GE(epoxy_gl_version(), 33);
  GLTexture texture = makeTexture();
  // A context can be current on one thread at a time, so it has to be released here before the
  // worker can take it.
  context->doneCurrent();
  EXPECT_FALSE(context->isCurrent());
  EXPECT_EQ(GLContext::current(), nullptr);

  std::array<uint8_t, 16> seen{};
  bool current = false;
  std::thread worker([&] {
    current = context->makeCurrent();
    if (current) {
      seen = readTexture(texture);
      // Released before the thread ends, so that the main thread can take the context back.
      context->doneCurrent();
    }
  });
  // The join also orders the worker's writes to current and seen before the reads below.
  worker.join();
  ASSERT_TRUE(current);
  EXPECT_EQ(seen[5], 5);
  EXPECT_EQ(seen[15], 15);
  // Back on this thread, where it is destroyed.
  ASSERT_TRUE(context->makeCurrent());
  // Deleting a texture acts on the current context, so this has to come before the context goes.
  texture.reset();
}

TEST_P(GLContextTest, SharedContextsSeeEachOthersTexturesOthersDoNot)
{
  std::unique_ptr<GLContext> owner = GLContext::create(GetParam(), GLContext::Options());
  ASSERT_NE(owner, nullptr);
  GLContext::Options sharing;
  // Sharing is fixed when a context is created, so the option is set before the call to create.
  sharing.shareWith = owner.get();
  std::unique_ptr<GLContext> reader = GLContext::create(GetParam(), sharing);
  std::unique_ptr<GLContext> stranger = GLContext::create(GetParam(), GLContext::Options());
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(stranger, nullptr);
  EXPECT_TRUE(reader->sharing());
  EXPECT_TRUE(reader->sharesObjectsWith(*owner));
  // The relation holds in both directions, although only reader was created with shareWith.
  EXPECT_TRUE(owner->sharesObjectsWith(*reader));
  EXPECT_FALSE(stranger->sharesObjectsWith(*owner));

  ASSERT_TRUE(owner->makeCurrent());
  GLTexture texture = makeTexture();
  owner->doneCurrent();

  // Read on a render thread, as the server does.
  std::array<uint8_t, 16> seen{};
  // Starts at the failing value: if stranger cannot be made current, the test fails instead of
  // passing unasked.
  GLboolean strangerSees = GL_TRUE;
  std::thread worker([&] {
    if (reader->makeCurrent()) {
      seen = readTexture(texture);
      reader->doneCurrent();
    }
    if (stranger->makeCurrent()) {
      // Texture names belong to a share group, so the same number names no texture in this
      // context.
      strangerSees = glIsTexture(texture);
      stranger->doneCurrent();
    }
  });
  worker.join();
  EXPECT_EQ(seen[7], 7);
  EXPECT_EQ(seen[15], 15);
  EXPECT_EQ(strangerSees, GL_FALSE);
  ASSERT_TRUE(owner->makeCurrent());
  texture.reset();
}

INSTANTIATE_TEST_SUITE_P(Platforms,
                         GLContextTest,
                         ::testing::Values(GLPlatform::Qt, GLPlatform::EglSurfaceless),
                         [](const ::testing::TestParamInfo<GLPlatform>& info) {
                           return info.param == GLPlatform::Qt ? std::string("Qt") : std::string("Egl");
                         });

TEST(PreloadCache, LendsItsVolumeTextureOnlyWhereItIsVisibleAndServesTheChannels)
{
  ASSERT_FALSE(platformsHere().empty());
  ASSERT_TRUE(RenderLib::initialize(GLPlatform::EglSurfaceless));
  const std::shared_ptr<ImageXYZC> preloaded = volume(5);
  const std::shared_ptr<ImageGpu> cached = RenderLib::imageAllocGPU(preloaded, true);
  ASSERT_NE(cached, nullptr);
  ASSERT_NE(cached->volumeTexture.id(), 0u);
  // The load command's per-client clone shares the samples, hence the entry.
  const std::shared_ptr<ImageXYZC> clone = preloaded->cloneSharingSamples();
  EXPECT_EQ(RenderLib::imageAllocGPU(clone, true), cached);
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 1u);

  GLContext::Options sharing;
  // The two contexts differ only in this option: render shares objects with the startup context,
  // unshared with none.
  sharing.shareWith = RenderLib::startupContext();
  std::unique_ptr<GLContext> render = GLContext::create(GLPlatform::EglSurfaceless, sharing);
  std::unique_ptr<GLContext> unshared = GLContext::create(GLPlatform::EglSurfaceless, GLContext::Options());
  ASSERT_NE(render, nullptr);
  ASSERT_NE(unshared, nullptr);

  // shown gives the channel for each of four slots, used says how many of those slots count, and
  // lent is the expected answer.
  struct Case
  {
    const char* name;
    std::array<int, 4> shown;
    int used;
    bool lent;
  };
  // The texture is lent when each used slot i shows channel i. With { 0, 0, 0, 0 } and one slot
  // used, only slot 0 is compared and it matches; { 0, 1, 2, 4 } with four used fails at the last
  // slot.
  const std::vector<Case> cases = {
    { "first three", { 0, 1, 2, 0 }, 3, true },       { "all four", { 0, 1, 2, 3 }, 4, true },
    { "first only", { 0, 0, 0, 0 }, 1, true },        { "none shown", { 0, 0, 0, 0 }, 0, true },
    { "slot 0 elsewhere", { 1, 2, 3, 0 }, 3, false }, { "fourth slot differs", { 0, 1, 2, 4 }, 4, false },
  };
  std::thread worker([&] {
    // A failed ASSERT returns from this lambda only; the main thread still joins and cleans up.
    ASSERT_TRUE(render->makeCurrent());
    for (const Case& c : cases) {
      EXPECT_EQ(RenderLib::sharedVolumeCopy(clone.get(), c.shown, c.used) != nullptr, c.lent) << c.name;
    }
    // Other samples of the same shape are not the cached volume.
    const std::shared_ptr<ImageXYZC> other = volume(5);
    EXPECT_EQ(RenderLib::sharedVolumeCopy(other.get(), { 0, 1, 2, 0 }, 3), nullptr);

    // Borrowed, then given up for a copy of its own when the selection moves; the
    // cached texture survives both.
    {
      // The inner block ends gpu's life while render is still current.
      ImageGpu gpu;
      gpu.allocForChannels(clone.get(), { 0, 1, 2, 0 }, 3);
      EXPECT_EQ(gpu.volumeTextureId(), cached->volumeTexture.id());
      EXPECT_EQ(gpu.channels.size(), 5u);
      // What is left is 1024 bytes for each of the five channels; the volume itself is not
      // counted.
      EXPECT_EQ(gpu.gpuBytes, 5u * 1024u) << "a borrowed texture is not this object's memory";
      // Slot 0 now shows channel 1, so the cached texture no longer fits and volumeTexture has to
      // hold one of its own.
      gpu.useVolumeChannels(clone.get(), { 1, 2, 3, 0 }, 3);
      EXPECT_NE(gpu.volumeTexture.id(), 0u);
      EXPECT_NE(gpu.volumeTextureId(), cached->volumeTexture.id());
      // Two used slots showing 0 and 1 match again, so the object goes back to borrowing.
      gpu.useVolumeChannels(clone.get(), { 0, 1, 0, 0 }, 2);
      EXPECT_EQ(gpu.volumeTextureId(), cached->volumeTexture.id());
      gpu.deallocGpu();
    }
    EXPECT_EQ(glIsTexture(cached->volumeTexture.id()), GL_TRUE);
    render->doneCurrent();

    // A context that cannot see the texture never gets it.
    ASSERT_TRUE(unshared->makeCurrent());
    EXPECT_EQ(RenderLib::sharedVolumeCopy(clone.get(), { 0, 1, 2, 0 }, 3), nullptr);
    ImageGpu own;
    own.allocForChannels(clone.get(), { 0, 1, 2, 0 }, 3);
    EXPECT_NE(own.volumeTexture.id(), 0u);
    EXPECT_EQ(own.sharedVolume, nullptr);
    own.deallocGpu();
    unshared->doneCurrent();
  });
  worker.join();
  // Both contexts go before cleanup, after the worker has released them. The startup context is
  // then made current because deleting GL objects needs a context that knows them.
  render.reset();
  unshared.reset();
  RenderLib::startupContext()->makeCurrent();
  RenderLib::cleanup();
}
