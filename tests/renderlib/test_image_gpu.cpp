#include "renderlib/gl/Gl.h"

#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/RenderLib.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A volume whose channel c holds the sample value 1000 * (c + 1) + voxel index % 7.
std::shared_ptr<ImageXYZC>
makeImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
  const size_t voxels = size_t(x) * y * z;
  std::shared_ptr<uint8_t> data(new uint8_t[voxels * c * 2], std::default_delete<uint8_t[]>());
  auto* samples = reinterpret_cast<uint16_t*>(data.get());
  for (uint32_t ch = 0; ch < c; ++ch) {
    for (size_t v = 0; v < voxels; ++v) {
      samples[ch * voxels + v] = static_cast<uint16_t>(1000 * (ch + 1) + v % 7);
    }
  }
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, data, 1.0f, 1.0f, 1.0f);
}

std::vector<uint16_t>
readVolume(GLuint tex, size_t voxels)
{
  std::vector<uint16_t> out(voxels * 4, 0xFFFF);
  glBindTexture(GL_TEXTURE_3D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_SHORT, out.data());
  glBindTexture(GL_TEXTURE_3D, 0);
  return out;
}

std::vector<float>
readLut(GLuint tex)
{
  std::vector<float> out(256, -1.0f);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

class ImageGpuTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
  }
  GlTestContext gl;
};

TEST_F(ImageGpuTest, ByteAccountingOfThreeChannelImage)
{
  auto img = makeImage(64, 64, 16, 3);
  LogCapture log;
  ImageGpu gpu;
  gpu.allocGPUinterleaved(img.get(), 0, 1, 2, 3);
  EXPECT_EQ(gpu.gpuBytes, 527360u);
  ASSERT_EQ(gpu.channels.size(), 3u);
  for (const auto& c : gpu.channels) {
    EXPECT_NE(c.lutTexture, 0u);
    EXPECT_EQ(c.gpuBytes, 1024u);
  }
  EXPECT_NE(gpu.volumeTexture, 0u);
  EXPECT_TRUE(log.contains("debug: allocGPUinterleaved: GPU bytes: 527360"));
  EXPECT_TRUE(log.contains("debug: allocGPUinterleaved: Image to GPU in "));
  EXPECT_TRUE(log.contains("debug: Prepared interleaved hostmem buffer: "));
  EXPECT_TRUE(log.contains("debug: Copy volume to gpu: "));
  EXPECT_FALSE(log.contains("GL error"));
}

TEST_F(ImageGpuTest, ChosenChannelsLandInComponentOrderAndIndicesClamp)
{
  auto img = makeImage(4, 3, 2, 6);
  const size_t voxels = 4 * 3 * 2;
  ImageGpu gpu;
  // Channels 2 and 5 shown: selectChannels fills the rest with 0.
  gpu.allocGPUinterleaved(img.get(), 2, 5, 0, 0);
  auto texels = readVolume(gpu.volumeTexture, voxels);
  for (size_t v = 0; v < voxels; ++v) {
    ASSERT_EQ(texels[4 * v + 0], 3000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 1], 6000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 2], 1000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 3], 1000 + v % 7) << v;
  }

  // A 2-channel image asked for 0, 1, 2, 3 uploads 0, 1, 1, 1.
  auto two = makeImage(4, 3, 2, 2);
  gpu.allocGPUinterleaved(two.get(), 0, 1, 2, 3);
  EXPECT_EQ(gpu.channels.size(), 2u);
  texels = readVolume(gpu.volumeTexture, voxels);
  EXPECT_EQ(texels[0], 1000);
  EXPECT_EQ(texels[1], 2000);
  EXPECT_EQ(texels[2], 2000);
  EXPECT_EQ(texels[3], 2000);

  // Re-upload in place keeps the texture name.
  const GLuint name = gpu.volumeTexture;
  gpu.uploadVolumeChannels(two.get(), 1, 0, 0, 9);
  EXPECT_EQ(gpu.volumeTexture, name);
  texels = readVolume(gpu.volumeTexture, voxels);
  EXPECT_EQ(texels[0], 2000);
  EXPECT_EQ(texels[1], 1000);
  EXPECT_EQ(texels[3], 2000);
}

TEST_F(ImageGpuTest, LookupTablesFilledAtAllocationAndUpdatedAlone)
{
  auto img = makeImage(8, 8, 4, 3);
  ImageGpu gpu;
  gpu.allocGPUinterleaved(img.get(), 0, 1, 2, 0);
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(readLut(gpu.channels[c].lutTexture), img->channel(c)->lut) << c;
  }
  const auto volumeBefore = readVolume(gpu.volumeTexture, 8 * 8 * 4);
  const auto lut0 = readLut(gpu.channels[0].lutTexture);
  const auto lut2 = readLut(gpu.channels[2].lutTexture);

  std::vector<float> ramp(256);
  for (int i = 0; i < 256; ++i) {
    ramp[i] = i / 255.0f;
  }
  img->channel(1)->lut = ramp;
  gpu.updateLutTexture(1, img.get());
  EXPECT_EQ(readLut(gpu.channels[1].lutTexture), ramp);
  EXPECT_EQ(readLut(gpu.channels[0].lutTexture), lut0);
  EXPECT_EQ(readLut(gpu.channels[2].lutTexture), lut2);
  EXPECT_EQ(readVolume(gpu.volumeTexture, 8 * 8 * 4), volumeBefore);

  // A short table is padded with zeros; an out-of-range channel is ignored.
  img->channel(2)->lut = std::vector<float>(10, 0.5f);
  gpu.updateLutTexture(2, img.get());
  const auto padded = readLut(gpu.channels[2].lutTexture);
  EXPECT_EQ(padded[9], 0.5f);
  EXPECT_EQ(padded[10], 0.0f);
  gpu.updateLutTexture(7, img.get());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImageGpuTest, DeallocLeavesZeroEntriesAndTheLength)
{
  auto img = makeImage(8, 8, 4, 3);
  ImageGpu gpu;
  gpu.allocGPUinterleaved(img.get(), 0, 1, 2, 0);
  const GLuint vol = gpu.volumeTexture;
  gpu.deallocGpu();
  ASSERT_EQ(gpu.channels.size(), 3u);
  for (const auto& c : gpu.channels) {
    EXPECT_EQ(c.lutTexture, 0u);
    EXPECT_EQ(c.gpuBytes, 0u);
  }
  EXPECT_EQ(gpu.volumeTexture, 0u);
  EXPECT_EQ(gpu.gpuBytes, 0u);
  EXPECT_FALSE(glIsTexture(vol));
  gpu.deallocGpu(); // already released: harmless
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImageGpuTest, ImageAllocGpuWithCachingUploadsOnce)
{
  auto img = makeImage(8, 8, 4, 2);
  LogCapture log;
  auto first = RenderLib::imageAllocGPU(img, true);
  auto second = RenderLib::imageAllocGPU(img, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  int uploads = 0;
  for (const auto& l : log.lines()) {
    uploads += l.find("allocGPUinterleaved: GPU bytes:") != std::string::npos;
  }
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 1u);

  // Without caching: a fresh upload every time, cache unchanged.
  auto other = makeImage(8, 8, 4, 2);
  auto a = RenderLib::imageAllocGPU(other, false);
  auto b = RenderLib::imageAllocGPU(other, false);
  EXPECT_NE(a, b);
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 1u);
  EXPECT_EQ(RenderLib::imageAllocGPU(nullptr, true), nullptr);
  a->deallocGpu();
  b->deallocGpu();
  first->deallocGpu();
}

// Runs its own start-up and shutdown: the cached textures are released with the
// start-up context made current even when another context is current.
TEST(GpuImageCacheShutdown, CleanupReleasesCachedImages)
{
  if (!RenderLib::initialize()) {
    GTEST_SKIP() << "render library cannot start here";
  }
  auto img = makeImage(8, 8, 4, 2);
  auto gpu = RenderLib::imageAllocGPU(img, true);
  ASSERT_TRUE(gpu);
  ASSERT_NE(gpu->volumeTexture, 0u);
  {
    GlTestContext other; // leaves another context current
    ASSERT_TRUE(other.isValid());
  }
  RenderLib::cleanup();
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 0u);
  EXPECT_EQ(gpu->volumeTexture, 0u);
  EXPECT_EQ(gpu->channels[0].lutTexture, 0u);
}

} // namespace
