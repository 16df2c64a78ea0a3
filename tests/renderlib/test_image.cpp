/*
 * Checks how a 16-bit multi-channel volume is cut into channels over one shared sample buffer, and
 * what each channel derives from its samples. makeSamples fills a buffer with a small repeating
 * ramp, so a channel's minimum, maximum and byte offset can be worked out by hand. Expected lookup
 * tables come from calling the channel's own histogram generators, which means the tests pin down
 * which generator and arguments are used rather than the curve itself. Later tests cover sharing
 * between an image and its clone, and the choice of automatic threshold by number.
 */
#include "renderlib/volume/ImageXYZC.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Buffer of sizeC channels; channel c holds values base[c] + (i % 7) * step[c].
std::shared_ptr<uint8_t>
makeSamples(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
  // Widening x first makes the whole product size_t, so large volumes do not wrap at 32 bits.
  const size_t n = size_t(x) * y * z;
  // The allocation is counted in bytes, hence 2 per sample.
  auto buf = ImageXYZC::allocateSamples(n * c * 2);
  auto* s = reinterpret_cast<uint16_t*>(buf.get());
  for (uint32_t ch = 0; ch < c; ++ch) {
    for (size_t i = 0; i < n; ++i) {
      // With at least 7 voxels, channel ch runs from 100 * (ch + 1) to 106 * (ch + 1), so channel
      // 1 spans 200 to 212. Both the base and the step differ by channel, so a mixed-up channel
      // shows in either bound.
      s[ch * n + i] = uint16_t(100 * (ch + 1) + (i % 7) * (ch + 1));
    }
  }
  return buf;
}

} // namespace

TEST(ImageXYZC, OneChannelStartsAtTheBuffer)
{
  auto buf = makeSamples(4, 3, 2, 1);
  ImageXYZC img(4, 3, 2, 1, 16, buf, 1, 1, 1);
  EXPECT_EQ(img.sizeC(), 1u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(img.channel(0)->data), buf.get());
  EXPECT_EQ(img.channel(0)->x, 4u);
  EXPECT_EQ(img.channel(0)->y, 3u);
  EXPECT_EQ(img.channel(0)->z, 2u);
}

TEST(ImageXYZC, ChannelsAreLaidOutOnePlaneStackAfterAnother)
{
  auto buf = makeSamples(10, 20, 3, 3);
  ImageXYZC img(10, 20, 3, 3, 16, buf, 1, 1, 1);
  // Two whole channels come first: 2 * 600 voxels * 2 bytes = 2400.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(img.channel(2)->data) - buf.get(), 2400);
  EXPECT_EQ(img.channel(1)->min, 200);
  EXPECT_EQ(img.channel(1)->max, 212);
  EXPECT_EQ(img.channel(2)->min, 300);
  EXPECT_EQ(img.channel(2)->max, 318);
  EXPECT_EQ(img.sizeInBytes(), 10u * 20 * 3 * 3 * 2);
}

TEST(ImageXYZC, LogsOneChannelLinePerChannelInOrder)
{
  // The capture has to exist before the image, because the channel lines are logged during
  // construction.
  LogCapture log;
  auto buf = makeSamples(5, 5, 5, 3);
  ImageXYZC img(5, 5, 5, 3, 16, buf, 1, 1, 1);
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    // Other log output is dropped, so the comparison checks the number, order and text of the
    // channel lines alone.
    if (line.find("Channel ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
              "info: Channel 0:100,106", "info: Channel 1:200,212", "info: Channel 2:300,318" }));
}

TEST(ImageXYZC, InitialTableComesFromThePercentileGenerator)
{
  auto buf = makeSamples(8, 8, 8, 2);
  ImageXYZC img(8, 8, 8, 2, 16, buf, 1, 1, 1);
  for (uint32_t c = 0; c < 2; ++c) {
    ImageChannel* ch = img.channel(c);
    float w = 0, l = 0;
    // w and l are outputs. Exact float equality holds because the constructor is expected to run
    // the same calculation on the same histogram.
    auto lut = ch->histogram->generatePercentiles(0.5f, 0.983f, w, l, 256);
    EXPECT_EQ(ch->window, w);
    EXPECT_EQ(ch->level, l);
    EXPECT_EQ(ch->lut, lut);
    // Fails only when both values match; a window of 1 or a level of 0.5 alone is accepted.
    EXPECT_FALSE(ch->window == 1.0f && ch->level == 0.5f);
    EXPECT_TRUE(ch->name.isEmpty());
  }
}

TEST(ImageXYZC, NormalizedDimensionsAndMaxPixelDimension)
{
  struct Case
  {
    uint32_t x, y, z;
    float px, py, pz;
    glm::vec3 expected;
  };
  // Expected values are voxel count times voxel size, divided by the largest of the three. In the
  // third case 200 * 0.5, 100 * 0.5 and 50 * 2 give 100, 50 and 100, hence 1, 0.5 and 1.
  const Case cases[] = {
    { 100, 50, 25, 1, 1, 1, { 1.0f, 0.5f, 0.25f } },
    { 100, 50, 25, 1, 2, 4, { 1.0f, 1.0f, 1.0f } },
    { 200, 100, 50, 0.5f, 0.5f, 2, { 1.0f, 0.5f, 1.0f } },
    // Non-positive voxel sizes fall back to the voxel counts.
    { 100, 50, 25, 0, 1, 1, { 1.0f, 0.5f, 0.25f } },
  };
  for (const auto& c : cases) {
    ImageXYZC img(
      c.x, c.y, c.z, 1, 16, ImageXYZC::allocateSamples(size_t(c.x) * c.y * c.z * 2), c.px, c.py, c.pz);
    const glm::vec3 d = img.normalizedDimensions();
    EXPECT_FLOAT_EQ(d.x, c.expected.x);
    EXPECT_FLOAT_EQ(d.y, c.expected.y);
    EXPECT_FLOAT_EQ(d.z, c.expected.z);
  }
  ImageXYZC tall(64, 300, 12, 1, 16, ImageXYZC::allocateSamples(64 * 300 * 12 * 2), 1, 1, 1);
  EXPECT_EQ(tall.maxPixelDimension(), 300u);
}

TEST(ImageXYZC, ChannelNamesBeyondTheListAreTheirIndex)
{
  ImageXYZC img(2, 2, 2, 3, 16, makeSamples(2, 2, 2, 3), 1, 1, 1);
  img.setChannelNames({ "DAPI" });
  EXPECT_EQ(img.channel(0)->name, "DAPI");
  EXPECT_EQ(img.channel(1)->name, "1");
  EXPECT_EQ(img.channel(2)->name, "2");
}

TEST(ImageXYZC, CloneSharesSamplesAndHistogramsButNotAppearance)
{
  // Three different voxel sizes make a swapped axis visible. The sample buffer is passed as a
  // temporary, so this test keeps no owner of its own.
  auto img = std::make_shared<ImageXYZC>(6, 6, 6, 2, 16, makeSamples(6, 6, 6, 2), 1, 2, 3);
  img->setChannelNames({ "a", "b" });
  auto clone = img->cloneSharingSamples();
  ASSERT_EQ(clone->sizeC(), 2u);
  EXPECT_EQ(clone->data(), img->data());
  EXPECT_EQ(clone->channel(1)->data, img->channel(1)->data);
  EXPECT_EQ(clone->channel(1)->histogram.get(), img->channel(1)->histogram.get());
  EXPECT_EQ(clone->channel(1)->lut, img->channel(1)->lut);
  EXPECT_EQ(clone->channel(1)->name, "b");
  EXPECT_EQ(clone->physicalSizeZ(), 3.0f);

  // The clone's table, name and size are changed here, then the original is checked for the old
  // values.
  clone->channel(1)->applyWindowLevel(0.25f, 0.75f);
  clone->channel(0)->name = "changed";
  clone->setPhysicalSize(9, 9, 9);
  EXPECT_NE(img->channel(1)->lut, clone->channel(1)->lut);
  EXPECT_NE(img->channel(1)->window, 0.25f);
  EXPECT_EQ(img->channel(0)->name, "a");
  EXPECT_EQ(img->physicalSizeX(), 1.0f);

  // The samples outlive the original.
  const uint16_t first = clone->channel(0)->data[0];
  // This drops the test's only reference to the original, so the read below depends on the clone
  // keeping the buffer alive.
  img.reset();
  EXPECT_EQ(clone->channel(0)->data[0], first);
}

TEST(ImageChannel, AutoThresholdMethodsAndTheWarningForOthers)
{
  ImageXYZC img(16, 16, 4, 1, 16, makeSamples(16, 16, 4, 1), 1, 1, 1);
  ImageChannel* ch = img.channel(0);
  const Histogram& h = *ch->histogram;
  float w = 0, l = 0;
  struct Case
  {
    int method;
    std::vector<float> expected;
    bool storesWindow;
  };
  // The expected tables are computed up front from the histogram; w and l are overwritten along
  // the way and are not compared.
  const Case cases[] = {
    { 0, h.generateAuto(w, l), true },
    { 1, h.generatePeakFraction(w, l), true },
    { 2, h.generateBestFit(w, l), true },
    { 3, h.generateChimX(0.01f, 0.9f), false },
    { 4, h.generatePercentiles(0.5f, 0.983f, w, l), true },
  };
  for (const auto& c : cases) {
    // -7 is a marker: a method that stores its window replaces it, while method 3 yields a table
    // only and must leave it alone.
    ch->window = -7.0f;
    ch->level = -7.0f;
    ch->applyAutoThreshold(c.method);
    EXPECT_EQ(ch->lut, c.expected) << c.method;
    EXPECT_EQ(ch->window != -7.0f, c.storesWindow) << c.method;
  }
  LogCapture log;
  // An unknown method number warns and then falls back to the same percentile table as method 4.
  ch->applyAutoThreshold(7);
  EXPECT_TRUE(log.contains("warning: AutoThreshold got unexpected method parameter 7"));
  EXPECT_EQ(ch->lut, h.generatePercentiles(0.5f, 0.983f, w, l));

  // Equalization keeps the previous window and level.
  ch->applyWindowLevel(0.3f, 0.6f);
  ch->applyEqualized();
  EXPECT_EQ(ch->window, 0.3f);
  EXPECT_EQ(ch->level, 0.6f);
  EXPECT_EQ(ch->lut, h.generateEqualized(256));
}
