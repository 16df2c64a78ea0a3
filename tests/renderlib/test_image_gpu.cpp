/*
 * Uploads multi-channel volumes to a real OpenGL context and reads the textures back to compare
 * them with the source samples. A volume becomes one 3D texture with four interleaved 16-bit
 * components, and each image channel gets a 256-entry float lookup texture of its own. The path
 * tests run once through mapped texel memory and once through the ordinary upload, expecting the
 * same texels from both. Other tests follow the brick ranges computed along with the texels, the
 * image cache and its shutdown. The fixtures own the GL context, so an ImageGpu local to a test is
 * destroyed while that context still exists.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/render/common/ImageGpu.h"
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/gl/MappedTexture3D.h"

#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A volume whose channel c holds the sample value step * (c + 1) + voxel index % 7.
std::shared_ptr<ImageXYZC>
makeImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c, uint16_t step = 1000)
{
  const size_t voxels = size_t(x) * y * z;
  // Memory from new[] needs the array deleter; the default one of shared_ptr<uint8_t> would call
  // plain delete.
  std::shared_ptr<uint8_t> data(new uint8_t[voxels * c * 2], std::default_delete<uint8_t[]>());
  auto* samples = reinterpret_cast<uint16_t*>(data.get());
  for (uint32_t ch = 0; ch < c; ++ch) {
    for (size_t v = 0; v < voxels; ++v) {
      // Channel bases lie step apart and the ramp adds at most 6, so a value names its source: at
      // step 1000, 3004 is channel 2 at a voxel whose index leaves 4 when divided by 7.
      samples[ch * voxels + v] = static_cast<uint16_t>(step * (ch + 1) + v % 7);
    }
  }
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, data, 1.0f, 1.0f, 1.0f);
}

std::vector<uint16_t>
readVolume(GLuint tex, size_t voxels)
{
  // Four components per voxel. The voxel count must match the whole texture, since glGetTexImage
  // writes the full level whatever the size of this buffer. The 0xFFFF fill makes texels that were
  // not written stand out.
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
  // The texture must hold exactly 256 texels: more would overrun this buffer, and fewer would
  // leave -1 at the end.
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
    // A skip in SetUp keeps the test body from running, so no GL call is made without a context.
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
  // 64 * 64 * 16 voxels * 8 bytes = 524288 for the volume, plus 3 tables * 1024 bytes = 527360.
  EXPECT_EQ(gpu.gpuBytes, 527360u);
  ASSERT_EQ(gpu.channels.size(), 3u);
  for (const auto& c : gpu.channels) {
    EXPECT_NE(c.lutTexture, 0u);
    // 256 entries of 4 bytes.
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
    // The base is 1000 * (channel + 1), so 3000 in the first component means channel 2, 6000 in
    // the second means channel 5, and 1000 in the last two means channel 0.
    ASSERT_EQ(texels[4 * v + 0], 3000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 1], 6000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 2], 1000 + v % 7) << v;
    ASSERT_EQ(texels[4 * v + 3], 1000 + v % 7) << v;
  }

  // A 2-channel image asked for 0, 1, 2, 3 uploads 0, 1, 1, 1.
  auto two = makeImage(4, 3, 2, 2);
  // The same object is filled again from another image, and its channel list must now follow that
  // image's two channels.
  gpu.allocGPUinterleaved(two.get(), 0, 1, 2, 3);
  EXPECT_EQ(gpu.channels.size(), 2u);
  texels = readVolume(gpu.volumeTexture, voxels);
  EXPECT_EQ(texels[0], 1000);
  EXPECT_EQ(texels[1], 2000);
  EXPECT_EQ(texels[2], 2000);
  EXPECT_EQ(texels[3], 2000);

  // Re-upload in place keeps the texture name.
  const GLuint name = gpu.volumeTexture;
  // Index 9 clamps to the last channel, 1, so the fourth component reads 2000 just like the first.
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
  // Snapshots of everything the single-table update must leave untouched.
  const auto volumeBefore = readVolume(gpu.volumeTexture, 8 * 8 * 4);
  const auto lut0 = readLut(gpu.channels[0].lutTexture);
  const auto lut2 = readLut(gpu.channels[2].lutTexture);

  std::vector<float> ramp(256);
  for (int i = 0; i < 256; ++i) {
    ramp[i] = i / 255.0f;
  }
  img->channel(1)->lut = ramp;
  gpu.updateLutTexture(1, img.get());
  // Comparing i / 255 for exact equality works only because the table is stored as full 32-bit
  // floats.
  EXPECT_EQ(readLut(gpu.channels[1].lutTexture), ramp);
  EXPECT_EQ(readLut(gpu.channels[0].lutTexture), lut0);
  EXPECT_EQ(readLut(gpu.channels[2].lutTexture), lut2);
  EXPECT_EQ(readVolume(gpu.volumeTexture, 8 * 8 * 4), volumeBefore);

  // A short table is padded with zeros; an out-of-range channel is ignored.
  img->channel(2)->lut = std::vector<float>(10, 0.5f);
  gpu.updateLutTexture(2, img.get());
  const auto padded = readLut(gpu.channels[2].lutTexture);
  // Index 9 is the last entry supplied and index 10 the first one padded.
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
  // The name is saved first because releasing sets the field to 0, and glIsTexture needs the old
  // name to show that the texture itself is gone.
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
  // Capturing starts before the first request, so both requests are covered by the upload count.
  LogCapture log;
  auto first = RenderLib::imageAllocGPU(img, true);
  auto second = RenderLib::imageAllocGPU(img, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  int uploads = 0;
  for (const auto& l : log.lines()) {
    // The comparison adds 1 for a matching line and 0 otherwise.
    uploads += l.find("allocGPUinterleaved: GPU bytes:") != std::string::npos;
  }
  EXPECT_EQ(uploads, 1);
  // This count holds only if nothing was cached earlier in the same process.
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 1u);

  // Without caching: a fresh upload every time, cache unchanged.
  auto other = makeImage(8, 8, 4, 2);
  auto a = RenderLib::imageAllocGPU(other, false);
  auto b = RenderLib::imageAllocGPU(other, false);
  // Both results are still held here, so different pointers mean two separate uploads.
  EXPECT_NE(a, b);
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 1u);
  EXPECT_EQ(RenderLib::imageAllocGPU(nullptr, true), nullptr);
  // The textures are released by hand while the fixture's context is still there; the cache entry
  // is not tied to this test's lifetime.
  a->deallocGpu();
  b->deallocGpu();
  first->deallocGpu();
}

// Every texel of the texture against channels ch of the image (makeImage's values).
::testing::AssertionResult
holdsChannels(GLuint tex, const ImageXYZC& img, const std::array<uint32_t, 4>& ch)
{
  const size_t voxels = size_t(img.sizeX()) * img.sizeY() * img.sizeZ();
  const auto texels = readVolume(tex, voxels);
  for (size_t v = 0; v < voxels; ++v) {
    for (size_t k = 0; k < 4; ++k) {
      // ch must name existing channels, since nothing is clamped here. A test that uploads index 9
      // of a 5-channel image passes 4 instead.
      const uint16_t want = img.channel(ch[k])->data[v];
      // Stopping at the first mismatch gives one message with its voxel and slot instead of one
      // for every wrong texel.
      if (texels[4 * v + k] != want) {
        return ::testing::AssertionFailure()
               << "voxel " << v << " slot " << k << ": " << texels[4 * v + k] << ", not " << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Counts the lines that contain the text, so a line holding it twice still counts once.
int
count(const LogCapture& log, const std::string& text)
{
  int n = 0;
  for (const std::string& l : log.lines()) {
    n += l.find(text) != std::string::npos;
  }
  return n;
}

// Both ways to a volume texture: in mapped texel memory (where this driver allows it) and
// the ordinary upload, on sizes whose rows and images the mapped memory pads.
class ImageGpuPathTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    if (!gl.isValid()) {
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    // The switch is static and outlives the test, which is why TearDown resets it. It is set
    // before availability is queried, and TearDown also runs after the skip below.
    MappedTexture3D::setEnabled(GetParam());
    if (GetParam() && !MappedTexture3D::available()) {
      GTEST_SKIP() << "this driver cannot sample mapped texel memory";
    }
  }
  // Back to the default, as every other test expects it.
  void TearDown() override { MappedTexture3D::setEnabled(true); }
  GlTestContext gl;
};

TEST_P(ImageGpuPathTest, ChannelsLandInPlaceAndRefillsReplaceThem)
{
  auto img = makeImage(13, 5, 3, 5);
  ImageGpu gpu;
  // Index 9 clamps to 4, the last of five channels, so channel 4 fills both the first and the
  // fourth component.
  gpu.allocGPUinterleaved(img.get(), 4, 2, 0, 9);
  ASSERT_NE(gpu.volumeTexture, 0u);
  // The texture owns mapped memory on the mapped path only, which proves that the run really took
  // the path it was meant to take.
  EXPECT_EQ(gpu.volumeMemory.valid(), GetParam());
  EXPECT_TRUE(holdsChannels(gpu.volumeTexture, *img, { 4, 2, 0, 4 }));
  // 195 voxels * 8 bytes + 5 * 1024 = 6680. Any padding of rows or images in mapped memory is left
  // out of the count.
  EXPECT_EQ(gpu.gpuBytes, 13u * 5 * 3 * 8 + 5 * 1024);

  const GLuint name = gpu.volumeTexture;
  gpu.uploadVolumeChannels(img.get(), 1, 1, 3, 0);
  EXPECT_EQ(gpu.volumeTexture, name);
  EXPECT_TRUE(holdsChannels(gpu.volumeTexture, *img, { 1, 1, 3, 0 }));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_P(ImageGpuPathTest, AVolumeOfTheSameSizeKeepsTheStorageAndAnotherSizeGetsNew)
{
  auto first = makeImage(13, 5, 3, 3);
  auto second = makeImage(13, 5, 3, 4, 7000); // same voxels, other values
  auto other = makeImage(8, 8, 2, 3);
  ImageGpu gpu;
  gpu.allocForChannels(first.get(), { 0, 1, 2, 0 }, 3);
  const GLuint name = gpu.volumeTexture;
  // Capturing starts after the first build, so a reuse message can only come from the second.
  LogCapture log;
  gpu.allocForChannels(second.get(), { 3, 1, 0, 0 }, 3);
  EXPECT_TRUE(log.contains("the volume texture's storage is reused"));
  EXPECT_EQ(gpu.volumeTexture, name);
  EXPECT_TRUE(holdsChannels(gpu.volumeTexture, *second, { 3, 1, 0, 0 }));
  // Reusing the volume's storage must not freeze the channel list: it grows from 3 to 4 tables,
  // and the byte count becomes 1560 + 4096 = 5656.
  ASSERT_EQ(gpu.channels.size(), 4u);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(readLut(gpu.channels[c].lutTexture), second->channel(c)->lut) << c;
  }
  EXPECT_EQ(gpu.gpuBytes, 13u * 5 * 3 * 8 + 4 * 1024);

  // Without clearing, the reuse message of the previous build would still be found below.
  log.clear();
  // 8 * 8 * 2 is 128 voxels against 195 before, so the old storage no longer fits the volume's
  // dimensions.
  gpu.allocForChannels(other.get(), { 0, 1, 2, 0 }, 3);
  EXPECT_FALSE(log.contains("the volume texture's storage is reused"));
  EXPECT_TRUE(holdsChannels(gpu.volumeTexture, *other, { 0, 1, 2, 0 }));
  EXPECT_EQ(gpu.gpuBytes, 8u * 8 * 2 * 8 + 3 * 1024);
}

TEST_P(ImageGpuPathTest, TexelsPreparedAheadAreTakenByTheFirstUpload)
{
  struct Case
  {
    const char* name;
    std::array<int, 4> prepared;
    std::array<int, 4> shown;
  };
  const Case cases[] = {
    { "the channels shown", { 0, 1, 2, 0 }, { 0, 1, 2, 0 } },
    { "other channels", { 0, 1, 2, 0 }, { 2, 0, 1, 1 } },
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto img = makeImage(13, 5, 3, 3);
    img->setPreparedTexels(ImageGpu::prepareTexels(img.get(), k.prepared));
    ASSERT_TRUE(img->hasPreparedTexels());
    // The capture opens after prepareTexels has run, so the interleaving done ahead of time is not
    // counted against the upload.
    LogCapture log;
    ImageGpu gpu;
    gpu.allocForChannels(img.get(), k.shown, 3);
    EXPECT_FALSE(img->hasPreparedTexels()); // taken, whatever the path
    // Logged in both cases, so it shows that the prepared texels were taken, not that they could
    // be used as they were.
    EXPECT_EQ(count(log, "texels prepared ahead of the upload"), 1);
    // Interleaved on this thread only when the shown channels differ.
    EXPECT_EQ(count(log, "Prepared interleaved hostmem buffer"), k.prepared == k.shown ? 0 : 1);
    // The explicit conversion is needed because int to uint32_t inside braces is a narrowing
    // error.
    const auto u = [](int c) { return uint32_t(c); };
    EXPECT_TRUE(
      holdsChannels(gpu.volumeTexture, *img, { u(k.shown[0]), u(k.shown[1]), u(k.shown[2]), u(k.shown[3]) }));
    EXPECT_EQ(gpu.volumeMemory.valid(), GetParam());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// A volume of several bricks (partial ones on every axis) whose samples differ from brick
// to brick, channel to channel and seed to seed: scattered spikes over a per-channel base.
std::shared_ptr<ImageXYZC>
makeBrickyImage(uint32_t x, uint32_t y, uint32_t z, uint32_t c, uint32_t seed)
{
  const size_t voxels = size_t(x) * y * z;
  std::shared_ptr<uint8_t> data(new uint8_t[voxels * c * 2], std::default_delete<uint8_t[]>());
  auto* samples = reinterpret_cast<uint16_t*>(data.get());
  // A simple congruential generator in unsigned arithmetic, where wrapping is well defined; the
  // same seed gives the same volume on every run.
  uint32_t state = seed * 2654435761u + 1u;
  for (size_t i = 0; i < voxels * c; ++i) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest 8 are dropped.
    const uint32_t r = state >> 8;
    // i / voxels is the channel. Channel 0 gets 500 to 799 and channel 1 gets 1000 to 1299, so the
    // bases of two channels never overlap.
    const uint16_t base = uint16_t(500 * (i / voxels + 1) + r % 300);
    // About one sample in 89 becomes a spike of 20000 to 28999 above its base. With five channels
    // the largest possible value is 2799 + 28999 = 31798, which fits 16 bits.
    samples[i] = (r % 89 == 0) ? uint16_t(base + 20000 + r % 9000) : base;
  }
  return std::make_shared<ImageXYZC>(x, y, z, c, 16, data, 1.0f, 1.0f, 1.0f);
}

// Whether `got` are the ranges of the image's channel, as computed from its samples alone.
::testing::AssertionResult
rangesOf(const std::shared_ptr<const BrickRanges>& got, const ImageXYZC& img, uint32_t channel)
{
  // A missing result is a failure here; tests that expect no ranges compare with nullptr directly.
  if (!got) {
    return ::testing::AssertionFailure() << "no ranges for channel " << channel;
  }
  // The reference is rebuilt from the raw samples, independently of what the upload pass stored.
  const BrickRanges want =
    BrickRanges::ofChannel(img.channel(channel)->data, img.sizeX(), img.sizeY(), img.sizeZ());
  if (got->bricks != want.bricks || got->lo != want.lo || got->hi != want.hi) {
    return ::testing::AssertionFailure() << "ranges of channel " << channel << " differ from its samples'";
  }
  return ::testing::AssertionSuccess();
}

// The upload reduces the channels it interleaves to brick ranges in the same pass; the path
// tracer's bounds take them from there, so ranges of the wrong channel or of the volume
// before would bias its image.
TEST_P(ImageGpuPathTest, BrickRangesComeWithTheTexelsOfTheChannelsAndVolumeShown)
{
  auto img = makeBrickyImage(37, 35, 20, 5, 1);
  auto same = makeBrickyImage(37, 35, 20, 5, 2); // the same size, other samples
  ImageGpu gpu;
  // One action on the shared gpu object, the image its texture then belongs to, and the channels
  // that must or must not have ranges afterwards. The steps depend on their order, since each
  // starts from the state the previous one left.
  struct Step
  {
    const char* name;
    std::function<void()> run;
    const ImageXYZC* image;
    std::vector<uint32_t> with, without;
  };
  const Step steps[] = {
    { "first build",
      [&] { gpu.allocGPUinterleaved(img.get(), 4, 2, 0, 9); },
      img.get(),
      { 4, 2, 0 },
      { 1, 3 } },
    { "refill with other channels", // the earlier channels' ranges stay good
      [&] { gpu.uploadVolumeChannels(img.get(), 1, 1, 3, 0); },
      img.get(),
      { 0, 1, 2, 3, 4 },
      {} },
    { "the same buffer read again with other samples", // a reload may reuse the address
      [&] {
        // Address and size stay the same while the samples change, so neither can tell that old
        // ranges are stale. Channels 1 and 3 had ranges before and are not interleaved now, so
        // they must come back empty. From here on img and same hold equal samples in separate
        // buffers.
        std::memcpy(const_cast<uint8_t*>(img->data()), same->data(), img->sizeInBytes());
        gpu.allocForChannels(img.get(), { 2, 4, 0, 0 }, 2);
      },
      img.get(),
      { 2, 4, 0 },
      { 1, 3 } },
    { "a volume of the same size in the same storage",
      [&] {
        // Same size but another image: channels 2 and 4 had ranges for img, and these must not be
        // handed out for the new volume.
        gpu.allocForChannels(same.get(), { 3, 1, 0, 0 }, 3);
      },
      same.get(),
      { 3, 1, 0 },
      { 2, 4 } },
    { "released", [&] { gpu.deallocGpu(); }, same.get(), {}, { 0, 1, 2, 3, 4 } },
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    for (uint32_t c : step.with) {
      EXPECT_TRUE(rangesOf(gpu.brickRanges(step.image, c), *step.image, c));
    }
    for (uint32_t c : step.without) {
      EXPECT_EQ(gpu.brickRanges(step.image, c), nullptr) << "channel " << c;
    }
    // Never the ranges of a volume the texture no longer holds.
    const ImageXYZC* other = step.image == img.get() ? same.get() : img.get();
    // The other image is asked for all five channels, since even equal sample values do not make
    // its ranges valid for this texture.
    for (uint32_t c = 0; c < 5; ++c) {
      EXPECT_EQ(gpu.brickRanges(other, c), nullptr) << "channel " << c;
    }
  }

  // Prepared ahead: the ranges travel with the texels, or are made again with the
  // channels shown now.
  const std::array<int, 4> prepared{ 0, 1, 2, 0 };
  for (const std::array<int, 4>& shown : { prepared, std::array<int, 4>{ 4, 3, 1, 1 } }) {
    SCOPED_TRACE(shown == prepared ? "the prepared channels" : "other channels");
    // Prepared again for each round, because an upload takes the texels away from the image.
    img->setPreparedTexels(ImageGpu::prepareTexels(img.get(), prepared));
    // A new object has no ranges from earlier steps that could hide a missing one.
    ImageGpu fresh;
    fresh.allocForChannels(img.get(), shown, 3);
    // Three slots are enough, as the fourth repeats an earlier channel in both selections.
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(rangesOf(fresh.brickRanges(img.get(), uint32_t(shown[k])), *img, uint32_t(shown[k])));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         ImageGpuPathTest,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           // Names the two runs by path instead of by index; test names may hold
                           // only letters, digits and underscores.
                           return std::string(i.param ? "MappedMemory" : "Upload");
                         });

TEST(ImageGpuPrepared, NothingPreparedForAnEmptyImage)
{
  EXPECT_EQ(ImageGpu::prepareTexels(nullptr, { 0, 0, 0, 0 }), nullptr);
  std::shared_ptr<uint8_t> none(new uint8_t[2], std::default_delete<uint8_t[]>());
  // A width of 0 gives no voxels although the buffer pointer is not null, so this covers emptiness
  // by size, while the call above covers a null image.
  ImageXYZC empty(0, 4, 4, 1, 16, none, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(ImageGpu::prepareTexels(&empty, { 0, 0, 0, 0 }), nullptr);
}

// Runs its own start-up and shutdown: the cached textures are released with the
// start-up context made current even when another context is current.
TEST(GpuImageCacheShutdown, CleanupReleasesCachedImages)
{
  if (!RenderLib::initialize()) {
    GTEST_SKIP() << "render library cannot start here";
  }
  auto img = makeImage(8, 8, 4, 2);
  // Holding this pointer keeps the object alive after the cache is emptied, so its fields can
  // still be read below.
  auto gpu = RenderLib::imageAllocGPU(img, true);
  ASSERT_TRUE(gpu);
  ASSERT_NE(gpu->volumeTexture, 0u);
  {
    GlTestContext other; // leaves another context current
    ASSERT_TRUE(other.isValid());
  }
  RenderLib::cleanup();
  EXPECT_EQ(RenderLib::gpuImageCacheSize(), 0u);
  // Zeroed names on an object still held here show that clean-up released the textures itself and
  // did not merely drop the cache's reference.
  EXPECT_EQ(gpu->volumeTexture, 0u);
  EXPECT_EQ(gpu->channels[0].lutTexture, 0u);
}

} // namespace
