#include "renderlib/volume/ImageXYZC.h"

#include "renderlib/io/TiffVolumeReader.h"
#include "support/LogCapture.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Buffer of sizeC channels; channel c holds values base[c] + (i % 7) * step[c].
std::shared_ptr<uint8_t>
makeSamples(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
  const size_t n = size_t(x) * y * z;
  auto buf = ImageXYZC::allocateSamples(n * c * 2);
  auto* s = reinterpret_cast<uint16_t*>(buf.get());
  for (uint32_t ch = 0; ch < c; ++ch) {
    for (size_t i = 0; i < n; ++i) {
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
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(img.channel(2)->data) - buf.get(), 2400);
  EXPECT_EQ(img.channel(1)->min, 200);
  EXPECT_EQ(img.channel(1)->max, 212);
  EXPECT_EQ(img.channel(2)->min, 300);
  EXPECT_EQ(img.channel(2)->max, 318);
  EXPECT_EQ(img.sizeInBytes(), 10u * 20 * 3 * 3 * 2);
}

TEST(ImageXYZC, LogsOneChannelLinePerChannelInOrder)
{
  LogCapture log;
  auto buf = makeSamples(5, 5, 5, 3);
  ImageXYZC img(5, 5, 5, 3, 16, buf, 1, 1, 1);
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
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
    auto lut = ch->histogram->generatePercentiles(0.5f, 0.983f, w, l, 256);
    EXPECT_EQ(ch->window, w);
    EXPECT_EQ(ch->level, l);
    EXPECT_EQ(ch->lut, lut);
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

  clone->channel(1)->applyWindowLevel(0.25f, 0.75f);
  clone->channel(0)->name = "changed";
  clone->setPhysicalSize(9, 9, 9);
  EXPECT_NE(img->channel(1)->lut, clone->channel(1)->lut);
  EXPECT_NE(img->channel(1)->window, 0.25f);
  EXPECT_EQ(img->channel(0)->name, "a");
  EXPECT_EQ(img->physicalSizeX(), 1.0f);

  // The samples outlive the original.
  const uint16_t first = clone->channel(0)->data[0];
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
  const Case cases[] = {
    { 0, h.generateAuto(w, l), true },
    { 1, h.generatePeakFraction(w, l), true },
    { 2, h.generateBestFit(w, l), true },
    { 3, h.generateChimX(0.01f, 0.9f), false },
    { 4, h.generatePercentiles(0.5f, 0.983f, w, l), true },
  };
  for (const auto& c : cases) {
    ch->window = -7.0f;
    ch->level = -7.0f;
    ch->applyAutoThreshold(c.method);
    EXPECT_EQ(ch->lut, c.expected) << c.method;
    EXPECT_EQ(ch->window != -7.0f, c.storesWindow) << c.method;
  }
  LogCapture log;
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

namespace {

// 48 x 48 x 16 voxels; value(c, x, y, z) gives channel c's sample.
template<class Value>
std::shared_ptr<ImageXYZC>
makeVolume(uint32_t channels, Value value)
{
  const uint32_t X = 48, Y = 48, Z = 16;
  const size_t n = size_t(X) * Y * Z;
  auto buf = ImageXYZC::allocateSamples(n * channels * 2);
  auto* s = reinterpret_cast<uint16_t*>(buf.get());
  size_t i = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t z = 0; z < Z; ++z) {
      for (uint32_t y = 0; y < Y; ++y) {
        for (uint32_t x = 0; x < X; ++x) {
          // A little deterministic noise above an offset, as a camera gives.
          const uint32_t noise = (x * 7 + y * 13 + z * 29 + c * 5) % 23;
          s[i++] = uint16_t(std::min<uint32_t>(65535u, 500u + noise * 10u + value(c, x, y, z)));
        }
      }
    }
  }
  return std::make_shared<ImageXYZC>(X, Y, Z, channels, 16, buf, 1.0f, 1.0f, 1.0f);
}

double
distanceToCentre(uint32_t x, uint32_t y, uint32_t z)
{
  const double dx = double(x) - 24.0, dy = double(y) - 24.0, dz = (double(z) - 8.0) * 3.0;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

uint32_t
nucleus(uint32_t x, uint32_t y, uint32_t z)
{
  return distanceToCentre(x, y, z) < 7.0 ? 20000u : 0u;
}
uint32_t
thickShell(uint32_t x, uint32_t y, uint32_t z)
{
  const double d = distanceToCentre(x, y, z);
  return d > 14.0 && d < 19.0 ? 18000u : 0u;
}
uint32_t
spots(uint32_t x, uint32_t y, uint32_t z)
{
  return (x % 12 == 3 && y % 12 == 5 && z % 5 == 2) ? 30000u : 0u;
}

} // namespace

// A shown channel whose default table makes many times more voxels opaque than any other
// shown channel (cell outlines around nuclei) gives some up, down to twice the next one's
// share, keeping its table's top end; channels in balance, a channel alone and the
// channels beyond the shown three keep their default tables.
TEST(ImageXYZC, ADominantChannelsDefaultTableIsNarrowedToBalanceTheShownChannels)
{
  struct Case
  {
    const char* name;
    uint32_t channels;
    uint32_t (*channel[4])(uint32_t, uint32_t, uint32_t);
    int narrowed; // index of the channel narrowed, or -1
  };
  const Case cases[] = {
    { "outlines around nuclei, with spots", 3, { nucleus, thickShell, spots, nullptr }, 1 },
    { "outlines first", 2, { thickShell, nucleus, nullptr, nullptr }, 0 },
    { "channels in balance", 3, { nucleus, nucleus, nucleus, nullptr }, -1 },
    { "one channel", 1, { thickShell, nullptr, nullptr, nullptr }, -1 },
    { "a fourth channel is not shown", 4, { nucleus, nucleus, nucleus, thickShell }, -1 },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<ImageXYZC> image = makeVolume(
      c.channels, [&c](uint32_t ch, uint32_t x, uint32_t y, uint32_t z) { return c.channel[ch](x, y, z); });
    std::vector<double> defaultShare(c.channels);
    std::vector<double> share(c.channels);
    for (uint32_t i = 0; i < c.channels; ++i) {
      const ImageChannel& ch = *image->channel(i);
      float w = 0.0f, l = 0.0f;
      const std::vector<float> lut = ch.histogram->generateDefault(w, l);
      defaultShare[i] = ch.histogram->opaqueShare(l);
      share[i] = ch.histogram->opaqueShare(ch.level);
      if (int(i) != c.narrowed) {
        EXPECT_EQ(ch.lut, lut) << "channel " << i;
        continue;
      }
      // The top end stays where the default put it; the bottom end only rises.
      EXPECT_NEAR(ch.level + ch.window * 0.5f, l + w * 0.5f, 1e-5f);
      EXPECT_GT(ch.level - ch.window * 0.5f, l - w * 0.5f);
      EXPECT_EQ(ch.lut, ch.histogram->generateWindowLevel(ch.window, ch.level));
    }
    if (c.narrowed < 0) {
      continue;
    }
    double others = 0.0;
    for (uint32_t i = 0; i < std::min(c.channels, 3u); ++i) {
      others = int(i) == c.narrowed ? others : std::max(others, share[i]);
    }
    const size_t n = size_t(c.narrowed);
    ASSERT_GT(defaultShare[n], ImageXYZC::kDominantShare * others) << "the case must start unbalanced";
    EXPECT_LE(share[n],
              std::max(ImageXYZC::kDominantShare * others, defaultShare[n] * ImageXYZC::kLeastKeptShare));
    EXPECT_GT(share[n], 0.0) << "the channel must still show";
  }
}

// The volume scripts/run.sh opens (make_sample_volume's default): nuclei inside cell
// outlines, with spots. Its default tables show every channel: none makes the noise
// around it a fog, and none makes more than twice as many voxels opaque as another
// shown channel, so the outlines no longer hide the nuclei they enclose.
TEST(ImageXYZC, TheSampleVolumesDefaultTablesShowEveryChannel)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("sample.ome.tif");
  QProcess make;
  make.start(QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume", { path });
  ASSERT_TRUE(make.waitForFinished(120000) && make.exitCode() == 0);
  const std::shared_ptr<ImageXYZC> image = TiffVolumeReader::loadVolume(path.toStdString(), false);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->sizeC(), 3u);

  double share[3];
  for (uint32_t i = 0; i < 3; ++i) {
    const ImageChannel& c = *image->channel(i);
    share[i] = c.histogram->opaqueShare(c.level);
    size_t shown = 0;
    const size_t n = size_t(image->sizeX()) * image->sizeY() * image->sizeZ();
    for (size_t k = 0; k < n; ++k) {
      shown += c.lut[c.histogram->binOf(c.data[k])] > 0.0f ? 1 : 0;
    }
    EXPECT_LT(double(shown) / double(n), 0.1) << "channel " << i << " fogs the box";
    EXPECT_GT(share[i], 0.0) << "channel " << i << " shows nothing";
  }
  for (int i = 0; i < 3; ++i) {
    const double others = std::max(share[(i + 1) % 3], share[(i + 2) % 3]);
    EXPECT_LE(share[i], ImageXYZC::kDominantShare * others * 1.0001) << "channel " << i;
  }
}
