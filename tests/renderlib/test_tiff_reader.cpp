/*
 * Writes small TIFF files into a temporary folder, loads them with TiffVolumeReader::loadVolume
 * and compares sizes, names, samples, histograms and log lines with what went in. Well-formed
 * files come mainly from a Fixture that writeTiff passes through libtiff, while malformed ones are
 * assembled byte by byte in rawTiff and saved by writeBytes. A LogCapture is created after the
 * file is written and before the load under test, so the lines it holds belong to that load. The
 * memory limit and the volume cache outlive a single load, so the tests that touch them depend on
 * the order of their calls.
 */
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/io/VolumeCache.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// One fixture file written with libtiff: `pages` directories of width x height samples.
struct Fixture
{
  uint32_t width = 8;
  uint32_t height = 6;
  uint32_t pages = 1;
  // writeTiff divides this by 8 to get the bytes per sample, and storeSample treats integer depths
  // other than 8 and 16 as 32. Usable values are therefore 8, 16 and 32 for integers, and 32 and
  // 64 for floating point.
  uint16_t bits = 16;
  uint16_t format = SAMPLEFORMAT_UINT;
  // When false the tag is left out, and a reader has to fall back on the TIFF default of unsigned
  // integers.
  bool writeSampleFormat = true;
  std::string description; // first page only; empty = no tag
  uint16_t compression = COMPRESSION_NONE;
  uint32_t tileWidth = 0; // 0 = strips
  uint32_t tileHeight = 0;
  uint32_t rowsPerStrip = 2;
  bool bigEndian = false;
  // Sample value of page p at (x, y).
  std::function<double(uint32_t, uint32_t, uint32_t)> value = [](uint32_t p, uint32_t x, uint32_t y) {
    // Packs page, row and column into one number, so a misplaced sample shows where it came from:
    // page 1 at (7, 5) gives 2000 + 50 + 7 = 2057. Such values need 16 bits, which is why the
    // tests with 8-bit pages supply their own function.
    return 1000.0 * (p + 1) + 10.0 * y + x;
  };
};

// Writes v as the i-th T of the buffer, with i counted in samples and not in bytes. memcpy avoids
// an unaligned or wrongly typed write into the byte vector. The value must fit T, because
// converting an out-of-range double to an integer type is undefined. Bytes stay in host order;
// libtiff swaps them when the file's order differs.
template<typename T>
void
store(std::vector<uint8_t>& out, size_t i, double v)
{
  const T t = static_cast<T>(v);
  std::memcpy(out.data() + i * sizeof(T), &t, sizeof(T));
}

// Picks the C++ type that matches the depth and format tags, so that the bytes in the buffer mean
// what the tags say. The buffer must have been sized with the same depth, since the offset of
// sample i depends on the width of the chosen type.
void
storeSample(std::vector<uint8_t>& out, size_t i, double v, uint16_t bits, uint16_t format)
{
  if (format == SAMPLEFORMAT_IEEEFP) {
    bits == 64 ? store<double>(out, i, v) : store<float>(out, i, v);
  } else if (format == SAMPLEFORMAT_INT) {
    switch (bits) {
      case 8:
        store<int8_t>(out, i, v);
        break;
      case 16:
        store<int16_t>(out, i, v);
        break;
      default:
        store<int32_t>(out, i, v);
    }
  } else {
    switch (bits) {
      case 8:
        store<uint8_t>(out, i, v);
        break;
      case 16:
        store<uint16_t>(out, i, v);
        break;
      default:
        store<uint32_t>(out, i, v);
    }
  }
}

// Writes one directory per page, as tiles when tileWidth is set and as strips otherwise, taking
// each sample from f.value. It returns void because the ASSERT macros leave the enclosing function
// with a plain return. A failed assertion therefore ends this helper, not the test that called it.
void
writeTiff(const std::string& path, const Fixture& f)
{
  // The letter after w forces the byte order of the file, b for big-endian and l for
  // little-endian, whatever the host uses.
  TIFF* tif = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr) << path;
  const size_t bps = f.bits / 8;
  for (uint32_t p = 0; p < f.pages; ++p) {
    // TIFFWriteDirectory starts the next directory with fresh fields, so the tags are set again
    // for each page, and before its first sample is written because the layout depends on them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    if (f.writeSampleFormat) {
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.format);
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    if (p == 0 && !f.description.empty()) {
      TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, f.description.c_str());
    }
    if (f.tileWidth) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tileWidth);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tileHeight);
      // Rounds up so that a partly filled tile at the right or bottom edge is counted: a width of
      // 70 with tiles of 16 gives (70 + 15) / 16 = 5 tiles.
      const uint32_t across = (f.width + f.tileWidth - 1) / f.tileWidth;
      const uint32_t down = (f.height + f.tileHeight - 1) / f.tileHeight;
      std::vector<uint8_t> tile(size_t(f.tileWidth) * f.tileHeight * bps);
      for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
          // The buffer is shared by all tiles of the page, and an edge tile fills only part of it.
          // Without clearing, the padding would hold samples of the previous tile.
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t r = 0; r < f.tileHeight; ++r) {
            for (uint32_t c = 0; c < f.tileWidth; ++c) {
              const uint32_t x = tx * f.tileWidth + c, y = ty * f.tileHeight + r;
              // A tile is stored at full size even where it reaches past the image, so positions
              // outside are skipped and f.value is never asked for them.
              if (x < f.width && y < f.height) {
                storeSample(tile, size_t(r) * f.tileWidth + c, f.value(p, x, y), f.bits, f.format);
              }
            }
          }
          // The position is given in pixels, not as a tile index, hence the multiplication by the
          // tile size.
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx * f.tileWidth, ty * f.tileHeight, 0, 0), 0);
        }
      }
    } else {
      // Scanlines go out from top to bottom, which the compressed strip formats need, and libtiff
      // groups them into strips of this many rows.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
      std::vector<uint8_t> row(f.width * bps);
      for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
          storeSample(row, x, f.value(p, x, y), f.bits, f.format);
        }
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
      }
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// Wraps Pixels attributes and optional Channel elements in a minimal OME document. The arguments
// are inserted as they are, so they must already be valid XML. The text ends exactly at the
// closing OME tag; the trailing newline test shows that one more character changes how the file is
// read.
std::string
omeXml(const std::string& pixelsAttributes, const std::string& channels = "")
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME "
         "xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
         "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" " +
         pixelsAttributes + ">" + channels + "</Pixels></Image></OME>";
}

// Reads one voxel from the channel's flat array, in which x varies fastest, then y, then z. Note
// the argument order c, z, y, x, the reverse of the x, y order in Fixture::value. The cast makes
// the index arithmetic size_t wide, and nothing checks the bounds, so tests assert the sizes first
// where they could be wrong.
uint16_t
sampleAt(const ImageXYZC& img, uint32_t c, uint32_t z, uint32_t y, uint32_t x)
{
  return img.channel(c)->data[(size_t(z) * img.sizeY() + y) * img.sizeX() + x];
}

// Gives each test a temporary folder of its own. GoogleTest builds a new fixture object per test,
// so file names need to be unique only within one test.
class TiffReader : public ::testing::Test
{
protected:
  std::string file(const std::string& name) const
  {
    return QDir(m_dir.path()).filePath(QString::fromStdString(name)).toStdString();
  }
  // The folder and the files in it are removed when this member is destroyed at the end of the
  // test.
  QTemporaryDir m_dir;
};

} // namespace

namespace {

// A little-endian classic TIFF with one directory holding the given entries (SHORT or LONG
// values that fit in the entry) and `pixels` bytes of data that StripOffsets can point to.
struct Entry
{
  uint16_t tag, type;
  // The value field holds the number itself when it fits in four bytes. Longer data, such as the
  // description text, is stored elsewhere and the field holds its offset in the file.
  uint32_t count, value;
};

// Builds the file in the order header (8 bytes), pixels, optional description, directory. Pixels
// therefore start at offset 8, which is the strip offset the callers pass in. Nothing is checked
// against the entries, so a caller can leave out a tag or give sizes that contradict the data,
// which libtiff's own writer makes hard to do.
std::string
rawTiff(std::vector<Entry> entries,
        const std::string& pixels = std::string(64, '\x01'),
        const std::string& description = std::string())
{
  if (!description.empty()) {
    // ASCII, stored right after the pixels.
    entries.push_back({ 270, 2, uint32_t(description.size() + 1), 8 + uint32_t(pixels.size()) });
  }
  // TIFF requires directory entries in ascending tag order, and the description entry was appended
  // at the end whatever the caller passed.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::string out = "II*";
  // The zero byte is added by itself because a string literal converted to std::string would stop
  // at it.
  out += '\0';
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      out += char((v >> (8 * i)) & 0xff);
    }
  };
  auto put16 = [&](uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
  };
  // The directory follows the data, so its offset is the header plus everything in between. With
  // the default 64 bytes of pixels and no description it is 8 + 64 = 72. The extra 1 is the
  // terminator of the description.
  const uint32_t ifd = 8 + uint32_t(pixels.size() + (description.empty() ? 0 : description.size() + 1));
  put32(ifd);
  out += pixels;
  if (!description.empty()) {
    out += description;
    out += '\0';
  }
  put16(uint16_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    // A SHORT occupies the first two bytes of the four-byte value field, and the other two are
    // padding. The entry stays 12 bytes long either way.
    if (e.type == 3) {
      put16(uint16_t(e.value));
      put16(0);
    } else {
      put32(e.value);
    }
  }
  // A next-directory offset of zero marks this directory as the last one.
  put32(0);
  return out;
}

// Binary mode keeps newline bytes from being translated. The stream is a temporary that closes at
// the end of the statement, so the file is complete when the function returns.
void
writeBytes(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST_F(TiffReader, DirectoriesMapOntoChannelsAndPlanesByDimensionOrder)
{
  // Z 4, C 2; page i holds the value i + 1 everywhere. Each row: order, directory, channel, plane.
  struct Case
  {
    const char* order;
    uint32_t directory, channel, plane;
  };
  // The letters after XY name the dimensions from fastest to slowest. In XYCZT the directory is z
  // * 2 + c, so 5 is channel 1 of plane 2; in XYZCT it is c * 4 + z, so 5 is channel 1 of plane 1.
  // With SizeT at 1, the position of T makes no difference.
  const Case cases[] = {
    { "XYCZT", 5, 1, 2 },
    { "XYCZT", 0, 0, 0 },
    { "XYCZT", 7, 1, 3 },
    { "XYCTZ", 5, 1, 2 },
    { "XYTCZ", 2, 0, 1 },
    { "XYZCT", 5, 1, 1 },
    { "XYZCT", 3, 0, 3 },
    { "XYZTC", 4, 1, 0 },
    { "XYTZC", 6, 1, 2 },
    // An order the reader does not know is read as XYCZT rather than stacking every page on plane 0.
    { "XYQRS", 5, 1, 2 },
  };
  for (const Case& c : cases) {
    const std::string path = file(std::string("order_") + c.order + ".ome.tif");
    // Several rows share an order, so the file is written for the first of them and reused by the
    // others.
    if (!QFile::exists(QString::fromStdString(path))) {
      Fixture f;
      f.pages = 8;
      f.description =
        omeXml(std::string("DimensionOrder=\"") + c.order +
               "\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"4\" SizeC=\"2\" SizeT=\"1\"");
      // Counting from 1 keeps directory 0 distinct from a plane that was never filled and still
      // holds zeros.
      f.value = [](uint32_t p, uint32_t, uint32_t) { return double(p + 1); };
      writeTiff(path, f);
    }
    LogCapture log;
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << c.order;
    // Checked in both directions: the unknown order must warn and the known ones must not.
    EXPECT_EQ(log.contains("warning: Unrecognised dimension order"), std::string(c.order) == "XYQRS")
      << c.order;
    EXPECT_EQ(img->sizeZ(), 4u);
    EXPECT_EQ(img->sizeC(), 2u);
    EXPECT_EQ(sampleAt(*img, c.channel, c.plane, 3, 5), c.directory + 1)
      << c.order << " directory " << c.directory;
  }
}

TEST_F(TiffReader, PlainMultiPageFileIsOneChannelOfPages)
{
  Fixture f;
  f.width = 256;
  f.height = 256;
  f.pages = 30;
  f.rowsPerStrip = 16;
  // The remainder keeps the values below 4000, well inside 16 bits, while the different factors
  // for page, row and column make a shifted row or plane visible.
  f.value = [](uint32_t p, uint32_t x, uint32_t y) { return double((p * 7 + x + y * 3) % 4000); };
  const std::string path = file("plain.tif");
  writeTiff(path, f);
  LogCapture log;
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->sizeX(), 256u);
  EXPECT_EQ(img->sizeY(), 256u);
  EXPECT_EQ(img->sizeZ(), 30u);
  EXPECT_EQ(img->sizeC(), 1u);
  EXPECT_EQ(img->bitsPerPixel(), 16u);
  EXPECT_EQ(img->channel(0)->name, "0");
  EXPECT_EQ(img->physicalSizeX(), 1.0f);
  EXPECT_EQ(img->physicalSizeZ(), 1.0f);
  // Last plane and last row: 203 + 100 + 765 = 1068.
  EXPECT_EQ(sampleAt(*img, 0, 29, 255, 100), (29 * 7 + 100 + 255 * 3) % 4000);
  // A file without a description is still a valid volume, so the absence is expected at debug
  // level and the load goes on.
  EXPECT_TRUE(log.contains("debug: Failed to read imagedescription of TIFF: '" + path + "'"));
  EXPECT_TRUE(log.contains("debug: TIFF loaded in "));
  EXPECT_TRUE(log.contains("debug: ImageXYZC prepared in "));
  EXPECT_TRUE(log.contains("debug: Loaded " + path + " in "));
}

TEST_F(TiffReader, ImageJHeaderGivesChannelsSlicesAndSpacing)
{
  struct Case
  {
    const char* header;
    uint32_t c, z;
    float px, pz;
    const char* message;
  };
  // Each header is paired with the 30 pages written below. A count that is absent is taken as 1
  // with a warning, so "slices=30" alone gives 1 x 30 and "channels=30" alone gives 30 x 1. A
  // negative spacing counts by its magnitude, and one that is not a number leaves the depth at 1.
  const Case cases[] = {
    { "ImageJ=1.53c\nimages=30\nchannels=3\nslices=10\nhyperstack=true\n", 3, 10, 1.0f, 1.0f, nullptr },
    // Without resolution tags the pixel is 1 unit wide; the spacing gives the depth.
    { "ImageJ=1.53c\nchannels=3\nslices=10\nspacing=-0.5\n", 3, 10, 1.0f, 0.5f, nullptr },
    { "ImageJ=1.53c\nchannels=3\nslices=10\nspacing=abc\n",
      3,
      10,
      1.0f,
      1.0f,
      "warning: Failed to read spacing of ImageJ TIFF: '" },
    { "ImageJ=1.53c\nchannels=3\nslices=10\nlabel=a=b\n",
      3,
      10,
      1.0f,
      1.0f,
      "warning: Unexpected name/value pair in TIFF ImageJ metadata: label=a=b" },
    { "ImageJ=1.53c\nimages=30\nslices=30\n",
      1,
      30,
      1.0f,
      1.0f,
      "warning: Failed to read number of channels of ImageJ TIFF: '" },
    { "ImageJ=1.53c\nchannels=30\n",
      30,
      1,
      1.0f,
      1.0f,
      "warning: Failed to read number of slices of ImageJ TIFF: '" },
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    f.pages = 30;
    f.bits = 8;
    f.description = c.header;
    // Page numbers up to 29 fit the 8-bit samples chosen above, unlike the default values of the
    // fixture.
    f.value = [](uint32_t p, uint32_t, uint32_t) { return double(p); };
    const std::string path = file("imagej" + std::to_string(n++) + ".tif");
    writeTiff(path, f);
    LogCapture log;
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << c.header;
    EXPECT_EQ(img->sizeC(), c.c) << c.header;
    EXPECT_EQ(img->sizeZ(), c.z) << c.header;
    EXPECT_FLOAT_EQ(img->physicalSizeX(), c.px) << c.header;
    EXPECT_FLOAT_EQ(img->physicalSizeY(), c.px) << c.header;
    EXPECT_FLOAT_EQ(img->physicalSizeZ(), c.pz) << c.header;
    // ImageJ headers carry no channel names here, so the last channel is named by its index.
    EXPECT_EQ(img->channel(c.c - 1)->name, QString::number(c.c - 1));
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << c.header;
    }
    if (c.c == 3) {
      // Channels vary fastest: directory 4 is channel 1, plane 1.
      EXPECT_EQ(sampleAt(*img, 1, 1, 0, 0), 4);
    }
  }
}

// A count of zero that is written out is treated differently from a missing one: it does not fall
// back to 1 but stops the load, since there would be no channel to hold samples.
TEST_F(TiffReader, ImageJWithZeroChannelsIsRefused)
{
  Fixture f;
  f.pages = 2;
  f.description = "ImageJ=1.53c\nchannels=0\nslices=2\n";
  const std::string path = file("imagej_zero.tif");
  writeTiff(path, f);
  LogCapture log;
  EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false));
  EXPECT_TRUE(log.contains("error: ") && log.contains(path));
}

TEST_F(TiffReader, JsonShapeGivesCZYX)
{
  Fixture f;
  f.width = 32;
  f.height = 64;
  f.pages = 10;
  // The entries are read as C, Z, Y, X. Planes vary fastest, unlike in an ImageJ file, so channel
  // 1, plane 2 is directory 1 * 5 + 2 = 7.
  f.description = "{\"shape\": [2, 5, 64, 32]}";
  f.value = [](uint32_t p, uint32_t, uint32_t) { return double(p + 1); };
  const std::string path = file("shape4.tif");
  writeTiff(path, f);
  LogCapture log;
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->sizeX(), 32u);
  EXPECT_EQ(img->sizeY(), 64u);
  EXPECT_EQ(img->sizeZ(), 5u);
  EXPECT_EQ(img->sizeC(), 2u);
  EXPECT_EQ(sampleAt(*img, 1, 2, 10, 10), 8); // directory 7
  EXPECT_EQ(img->channel(1)->name, "1");
  EXPECT_TRUE(log.contains("info: 2, 5, 64, 32"));
  EXPECT_FALSE(log.contains("Expected shape to be 4D"));
}

TEST_F(TiffReader, JsonShapeWithFewerEntriesHasLeadingSizesOfOne)
{
  struct Case
  {
    const char* shape;
    uint32_t pages, z;
  };
  // The entries are aligned to the right: [3, 6, 8] is Z, Y, X and [6, 8] is Y, X. The sizes
  // missing on the left count as 1.
  const Case cases[] = { { "[3, 6, 8]", 3, 3 }, { "[6, 8]", 1, 1 } };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    f.pages = c.pages;
    f.description = std::string("{\"shape\": ") + c.shape + "}";
    const std::string path = file("shape_short" + std::to_string(n++) + ".tif");
    writeTiff(path, f);
    LogCapture log;
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << c.shape;
    EXPECT_EQ(img->sizeC(), 1u);
    EXPECT_EQ(img->sizeZ(), c.z);
    EXPECT_EQ(img->sizeY(), 6u);
    EXPECT_EQ(img->sizeX(), 8u);
    // The last plane is page z - 1, so its last sample is 1000 * z + 50 + 7, for example 3057 for
    // three planes.
    EXPECT_EQ(sampleAt(*img, 0, c.z - 1, 5, 7), 1000 * c.z + 57);
    // A shape tifffile writes for a z-stack is read, so it is no error.
    EXPECT_TRUE(log.contains("debug: Expected shape to be 4D TIFF: '" + path + "'"));
    EXPECT_FALSE(log.contains("error: "));
  }
}

TEST_F(TiffReader, JsonShapeThatCannotBeUsedStopsTheLoad)
{
  // Too many entries, one that is not a number, one that is not whole, and none at all. Guessing a
  // layout from such a shape could mix planes up, so the expected outcome is no image and a log
  // line with the path.
  const char* shapes[] = { "[1, 2, 3, 6, 8]", "[2, x, 6, 8]", "[2, 1.5, 6, 8]", "[]" };
  int n = 0;
  for (const char* shape : shapes) {
    Fixture f;
    f.pages = 2;
    f.description = std::string("{\"shape\": ") + shape + "}";
    const std::string path = file("shape_bad" + std::to_string(n++) + ".tif");
    writeTiff(path, f);
    LogCapture log;
    EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false)) << shape;
    EXPECT_TRUE(log.contains(path)) << shape;
  }
}

TEST_F(TiffReader, OmeXmlPixelsAndChannels)
{
  Fixture f;
  f.pages = 6;
  // Two variations are exercised together: the sample type comes in a PixelType attribute in upper
  // case, and only x has a unit of its own. 0.25 nm becomes 0.00025 once all three sizes are in
  // micrometres.
  f.description =
    omeXml("DimensionOrder=\"XYZCT\" PixelType=\"UINT16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"2\" "
           "SizeC=\"3\" SizeT=\"1\" PhysicalSizeX=\"0.25\" PhysicalSizeY=\"0.5\" PhysicalSizeZ=\"2\" "
           "PhysicalSizeXUnit=\"nm\"",
           "<Channel ID=\"Channel:0:0\" Name=\"DAPI\"/><Channel ID=\"Channel:0:1\"/><Channel/>");
  const std::string path = file("ome.ome.tif");
  writeTiff(path, f);
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->bitsPerPixel(), 16u);
  EXPECT_EQ(img->sizeC(), 3u);
  EXPECT_EQ(img->sizeZ(), 2u);
  // x is in nanometres, y and z in the default micrometres.
  EXPECT_FLOAT_EQ(img->physicalSizeX(), 0.00025f);
  EXPECT_FLOAT_EQ(img->physicalSizeY(), 0.5f);
  EXPECT_FLOAT_EQ(img->physicalSizeZ(), 2.0f);
  EXPECT_EQ(img->physicalSizeUnit(), "\u00b5m");
  // A channel is named by its Name, failing that by its ID, and failing that by its index; the
  // three elements cover one step each.
  EXPECT_EQ(img->channel(0)->name, "DAPI");
  EXPECT_EQ(img->channel(1)->name, "Channel:0:1");
  EXPECT_EQ(img->channel(2)->name, "2");
  // Channel 2, plane 1 in order XYZCT is directory 2 * 2 + 1 = 5, whose values start at 6000.
  EXPECT_EQ(sampleAt(*img, 2, 1, 5, 7), 6000 + 57);
}

// SizeC decides how many channels there are, not the number of Channel elements. Reading names
// must therefore stop at the elements present and go on by index.
TEST_F(TiffReader, OmeXmlWithFewerChannelElementsNamesTheRestByIndex)
{
  Fixture f;
  f.pages = 4;
  f.description =
    omeXml("DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"1\" SizeC=\"4\"",
           "<Channel ID=\"Channel:0:0\" Name=\"only\"/>");
  const std::string path = file("fewer_channels.ome.tif");
  writeTiff(path, f);
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->sizeC(), 4u);
  EXPECT_EQ(img->channel(0)->name, "only");
  EXPECT_EQ(img->channel(3)->name, "3");
}

TEST_F(TiffReader, OmeXmlPixelTypeThatDisagreesWithTheSamplesIsNotTrusted)
{
  // Type says 8 bits, the pages hold 16: planes are sized by what libtiff decodes.
  Fixture f;
  f.pages = 2;
  f.description =
    omeXml("DimensionOrder=\"XYCZT\" Type=\"uint8\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"2\" SizeC=\"1\"");
  const std::string path = file("wrong_type.ome.tif");
  writeTiff(path, f);
  LogCapture log;
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  // 2057 does not fit in 8 bits, so this value can only come out if the pages were decoded as
  // 16-bit samples.
  EXPECT_EQ(sampleAt(*img, 0, 1, 5, 7), 2057);
  EXPECT_TRUE(log.contains("warning: OME-XML pixel type uint8"));

  // A copy with its own path, so that only the declared type differs from the first file. "bit"
  // names a depth the pages do not have either, and the load still succeeds.
  Fixture g = f;
  g.description =
    omeXml("DimensionOrder=\"XYCZT\" PixelType=\"bit\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"2\" SizeC=\"1\"");
  const std::string path2 = file("bit_type.ome.tif");
  writeTiff(path2, g);
  img = TiffVolumeReader::loadVolume(path2, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(sampleAt(*img, 0, 1, 5, 7), 2057);
}

// The metadata asks for 2 channels of 2 planes, but with the newline after the closing tag it is
// not applied. The four directories become four planes of a single channel, named by index.
TEST_F(TiffReader, OmeXmlFollowedByANewlineIsReadAsPlainPages)
{
  Fixture f;
  f.pages = 4;
  f.description =
    omeXml("DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"2\" SizeC=\"2\"") + "\n";
  const std::string path = file("trailing_newline.ome.tif");
  writeTiff(path, f);
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->sizeC(), 1u);
  EXPECT_EQ(img->sizeZ(), 4u);
  EXPECT_EQ(img->channel(0)->name, "0");
}

TEST_F(TiffReader, OnlyTheFirstTimePointIsRead)
{
  Fixture f;
  f.pages = 6;
  f.description = omeXml(
    "DimensionOrder=\"XYZCT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"2\" SizeC=\"1\" SizeT=\"3\"");
  const std::string path = file("time.ome.tif");
  writeTiff(path, f);
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->sizeZ(), 2u);
  // The first time point is directories 0 and 1, with a maximum of 2057. If a later one were read,
  // the maximum would be higher, up to 6057 from the last directory.
  EXPECT_EQ(img->channel(0)->max, 2000 + 57);
}

TEST_F(TiffReader, OmeXmlThatDoesNotParseOrHasNoPixelsIsRefused)
{
  struct Case
  {
    std::string description;
    const char* message;
  };
  // Three stages of failure: XML that does not parse, XML that parses without a Pixels element,
  // and a complete element whose channel count is zero. Each has a message of its own, so the log
  // tells them apart.
  const Case cases[] = {
    { "<?xml version=\"1.0\"?><OME><Image><Pixels SizeX=\"8\"</Image></OME>", "error: Bad ome xml content" },
    { "<?xml version=\"1.0\"?><OME><Image/></OME>", "error: No <Pixels> element in ome xml" },
    { omeXml("DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"1\" SizeC=\"0\""),
      "0 channels" },
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    f.description = c.description;
    const std::string path = file("bad_ome" + std::to_string(n++) + ".ome.tif");
    writeTiff(path, f);
    LogCapture log;
    // Every size left at 0 by the defaults: nothing to load.
    EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false)) << c.description;
    EXPECT_TRUE(log.contains(c.message)) << c.description;
  }
}

// The metadata promises four planes and the file has two. The volume keeps the promised size, one
// error is logged per absent directory, and the load still returns an image.
TEST_F(TiffReader, MissingDirectoriesAreLoggedAndLeftZero)
{
  Fixture f;
  f.pages = 2;
  f.description =
    omeXml("DimensionOrder=\"XYZCT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"4\" SizeC=\"1\"");
  const std::string path = file("short.ome.tif");
  writeTiff(path, f);
  LogCapture log;
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  EXPECT_TRUE(log.contains("error: Bad tiff directory specified: 2"));
  EXPECT_TRUE(log.contains("error: Bad tiff directory specified: 3"));
  EXPECT_EQ(sampleAt(*img, 0, 1, 5, 7), 2057);
  EXPECT_EQ(sampleAt(*img, 0, 3, 5, 7), 0);
  // The empty planes are part of the histogram.
  EXPECT_EQ(img->channel(0)->min, 0);
  // Samples that were read start at 1000 and do not reach the first bin, so it counts exactly the
  // two empty planes: 8 * 6 * 2 = 96.
  EXPECT_EQ(img->channel(0)->histogram->bins[0], 8u * 6 * 2);
}

TEST_F(TiffReader, SampleDepthsAreConvertedToUnsigned16)
{
  struct Case
  {
    uint16_t bits, format;
    bool bigEndian;
    double a, b; // values at page 0 (0, 0) and page 1 (7, 5); every other sample lies between
    // The same two samples after conversion.
    uint16_t ua, ub;
  };
  // Signed 8 and 16-bit samples are shifted up by half their range, so -128 becomes 0 and 127
  // becomes 255 without stretching. The 32 and 64-bit rows are stretched instead: the smallest
  // sample of the file goes to 0 and the largest to 65535. The big-endian rows check that bytes
  // are swapped before the conversion.
  const Case cases[] = {
    { 8, SAMPLEFORMAT_UINT, false, 3, 250, 3, 250 },
    { 8, SAMPLEFORMAT_INT, false, -128, 127, 0, 255 },
    { 8, SAMPLEFORMAT_INT, true, -128, 127, 0, 255 },
    { 16, SAMPLEFORMAT_INT, false, -32768, 32767, 0, 65535 },
    { 16, SAMPLEFORMAT_UINT, true, 12, 60000, 12, 60000 },
    { 32, SAMPLEFORMAT_UINT, false, 100000, 4000000000.0, 0, 65535 },
    { 32, SAMPLEFORMAT_INT, true, -2000000, 2000000, 0, 65535 },
    { 32, SAMPLEFORMAT_IEEEFP, false, -1.5, 2.5, 0, 65535 },
    { 64, SAMPLEFORMAT_IEEEFP, true, 0.25, 0.75, 0, 65535 },
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    f.pages = 2;
    f.bits = c.bits;
    f.format = c.format;
    f.bigEndian = c.bigEndian;
    // Only two samples differ from the midpoint, one at the start of the first page and one at the
    // end of the last. The range therefore has to be found over both pages before any sample is
    // mapped. The lambda refers to c, which outlives the fixture within one turn of the loop.
    f.value = [&](uint32_t p, uint32_t x, uint32_t y) {
      if (p == 0 && x == 0 && y == 0) {
        return c.a;
      }
      if (p == 1 && x == 7 && y == 5) {
        return c.b;
      }
      return c.a + (c.b - c.a) * 0.5;
    };
    const std::string path = file("depth" + std::to_string(n++) + ".tif");
    writeTiff(path, f);
    LogCapture log;
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << c.bits << "/" << c.format;
    EXPECT_EQ(img->bitsPerPixel(), 16u);
    EXPECT_EQ(sampleAt(*img, 0, 0, 0, 0), c.ua) << c.bits << "/" << c.format << " big " << c.bigEndian;
    EXPECT_EQ(sampleAt(*img, 0, 1, 5, 7), c.ub) << c.bits << "/" << c.format << " big " << c.bigEndian;
    if (c.bits > 16 || c.format == SAMPLEFORMAT_IEEEFP) {
      // The midpoint maps to 32767.5, so either neighbour is accepted, whichever way rounding
      // goes.
      EXPECT_NEAR(sampleAt(*img, 0, 0, 3, 3), 32768, 1);
    }
    if (c.bits > 16 || c.format == SAMPLEFORMAT_IEEEFP) {
      EXPECT_TRUE(log.contains("samples; mapped linearly from [")) << c.bits << "/" << c.format;
    } else if (!(c.bits == 16 && c.format == SAMPLEFORMAT_UINT)) {
      EXPECT_TRUE(log.contains("samples; converted to uint16")) << c.bits << "/" << c.format;
    }
  }
}

TEST_F(TiffReader, TiledAndCompressedPagesDecodeInFull)
{
  struct Case
  {
    uint16_t compression;
    uint32_t tile; // 0 = strips
    uint16_t bits;
  };
  const Case cases[] = {
    { COMPRESSION_NONE, 16, 16 },   { COMPRESSION_ADOBE_DEFLATE, 16, 16 },
    { COMPRESSION_LZW, 32, 8 },     { COMPRESSION_PACKBITS, 16, 16 },
    { COMPRESSION_LZW, 0, 16 },     { COMPRESSION_ADOBE_DEFLATE, 0, 8 },
    { COMPRESSION_PACKBITS, 0, 8 }, { COMPRESSION_ADOBE_DEFLATE, 16, 32 },
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    // With tiles of 16 there are 5 x 3 per page, the last column 6 samples wide and the last row
    // 13 high.
    f.width = 70; // not a multiple of the tile size: edge tiles are clipped
    f.height = 45;
    f.pages = 3;
    f.bits = c.bits;
    f.compression = c.compression;
    f.tileWidth = f.tileHeight = c.tile;
    // 45 rows in strips of 7 leave a last strip of 3 rows, so a short strip is covered as well.
    f.rowsPerStrip = 7;
    // Values run from 1 to 200, which fits 8 bits and gives the 32-bit case a known range for its
    // mapping.
    f.value = [](uint32_t p, uint32_t x, uint32_t y) { return double((p * 50 + x + y * 3) % 200 + 1); };
    const std::string path = file("tiled" + std::to_string(n++) + ".tif");
    writeTiff(path, f);
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << c.compression << " tile " << c.tile;
    ASSERT_EQ(img->sizeZ(), 3u);
    bool same = true;
    for (uint32_t z = 0; z < 3 && same; ++z) {
      for (uint32_t y = 0; y < 45 && same; ++y) {
        for (uint32_t x = 0; x < 70 && same; ++x) {
          const double v = f.value(z, x, y);
          // 8 and 16-bit samples come through unchanged. For 32 bits, the range 1 to 200 is
          // stretched to 0 to 65535 and rounded to nearest: 100 becomes 99 / 199 * 65535 =
          // 32602.8, hence 32603.
          const uint16_t expected =
            c.bits == 32 ? uint16_t(std::floor((v - 1) / 199.0 * 65535.0 + 0.5)) : uint16_t(v);
          // The flag ends all three loops at the first mismatch, so a broken decoder reports one
          // position instead of up to 9450.
          same = sampleAt(*img, 0, z, y, x) == expected;
          EXPECT_EQ(sampleAt(*img, 0, z, y, x), expected)
            << "compression " << c.compression << " tile " << c.tile << " at " << x << "," << y << "," << z;
        }
      }
    }
  }
}

TEST_F(TiffReader, HistogramsBuiltWhileReadingEqualThoseOfTheSamples)
{
  const std::string path = file("sample.ome.tif");
  const QString tool = QString(BRIGHTFOLD_BINARY_DIR) + "/bin/make_sample_volume";
  // execute waits for the tool to finish, so the file is complete before it is read. The arguments
  // after the path are the x, y and z sizes checked below.
  ASSERT_EQ(QProcess::execute(tool, { QString::fromStdString(path), "96", "80", "40" }), 0);
  // The same arguments give the same bytes.
  const std::string again = file("sample_again.ome.tif");
  ASSERT_EQ(QProcess::execute(tool, { QString::fromStdString(again), "96", "80", "40" }), 0);
  QFile a(QString::fromStdString(path)), b(QString::fromStdString(again));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both files.
  EXPECT_TRUE(a.readAll() == b.readAll());
  auto img = TiffVolumeReader::loadVolume(path, false);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->sizeC(), 3u);
  EXPECT_EQ(img->sizeX(), 96u);
  EXPECT_EQ(img->sizeY(), 80u);
  EXPECT_EQ(img->sizeZ(), 40u);
  EXPECT_EQ(img->channel(0)->name, "Nuclei");
  EXPECT_EQ(img->channel(2)->name, "Spots");
  EXPECT_FLOAT_EQ(img->physicalSizeZ(), 0.3f);
  const size_t n = size_t(96) * 80 * 40;
  for (uint32_t c = 0; c < 3; ++c) {
    // Computes the histogram in one pass over the finished samples, as the reference for the one
    // the reader built while loading.
    Histogram direct(img->channel(c)->data, n);
    EXPECT_EQ(img->channel(c)->histogram->bins, direct.bins) << c;
    EXPECT_EQ(img->channel(c)->min, direct.dataMin);
    EXPECT_EQ(img->channel(c)->max, direct.dataMax);
    // Guards against a flat channel, for which equal histograms would prove little.
    EXPECT_GT(img->channel(c)->max, img->channel(c)->min + 1000);
  }
}

TEST_F(TiffReader, ProgressRisesToOneOnTheCallingThread)
{
  Fixture f;
  f.pages = 40;
  const std::string path = file("progress.tif");
  writeTiff(path, f);
  std::vector<float> seen;
  const auto caller = std::this_thread::get_id();
  bool sameThread = true;
  // The callback pushes into a plain vector without a lock, which is only correct if it runs on
  // the thread that called loadVolume. The thread check confirms the condition that the test
  // itself relies on.
  auto img = TiffVolumeReader::loadVolume(path, false, [&](float v) {
    seen.push_back(v);
    sameThread = sameThread && std::this_thread::get_id() == caller;
  });
  ASSERT_TRUE(img);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(sameThread);
  EXPECT_EQ(seen.back(), 1.0f);
  for (size_t i = 1; i < seen.size(); ++i) {
    // Strictly rising: a repeated value would fail, so the reader must not report the same
    // progress twice.
    EXPECT_GT(seen[i], seen[i - 1]);
  }
}

// The flag decides whether a load is stored in the cache, not whether the cache is consulted. The
// second call passes false and still gets the stored image.
TEST_F(TiffReader, CachedLoadReturnsTheSameImageWithoutOpeningTheFile)
{
  Fixture f;
  f.pages = 2;
  const std::string path = file("cached.tif");
  writeTiff(path, f);
  auto first = TiffVolumeReader::loadVolume(path, true);
  ASSERT_TRUE(first);
  // With the file gone, a second load can succeed only from the cache.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
  LogCapture log;
  auto second = TiffVolumeReader::loadVolume(path, false);
  EXPECT_EQ(second.get(), first.get());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(VolumeCache::find(path).get(), first.get());

  // An uncached load is not remembered.
  const std::string other = file("uncached.tif");
  writeTiff(other, f);
  auto a = TiffVolumeReader::loadVolume(other, false);
  auto b = TiffVolumeReader::loadVolume(other, false);
  // Both pointers are still held, so the second image cannot have reused the address of the first,
  // and different addresses mean two separate loads.
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(VolumeCache::find(other));
}

TEST_F(TiffReader, BadFilesAreRefusedWithAnErrorNamingThem)
{
  Fixture ok;
  ok.width = 64;
  ok.height = 64;
  ok.pages = 4;
  const std::string good = file("good.tif");
  writeTiff(good, ok);
  std::string goodBytes;
  {
    std::ifstream in(good, std::ios::binary);
    goodBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const uint16_t SHORT = 3, LONG = 4;
  struct Case
  {
    const char* name;
    std::string bytes;
  };
  // Each entry list is a valid small file with one thing wrong, so a refusal can be tied to that
  // one thing. The strip offset 8 is where rawTiff puts the pixels, and the byte count 32 matches
  // 4 x 4 samples of 2 bytes. The truncated file keeps the 8 KiB of samples of its first page but
  // is cut before the second page ends. In the one-bit file the sizes agree with the data, and
  // only the depth is not accepted.
  const Case cases[] = {
    { "not_a_tiff.tif", "this is a text file, not an image\n" },
    { "empty.tif", "" },
    { "truncated.tif", goodBytes.substr(0, goodBytes.size() / 3) },
    { "no_width.tif",
      rawTiff({ { 257, SHORT, 1, 4 },
                { 258, SHORT, 1, 16 },
                { 273, LONG, 1, 8 },
                { 278, SHORT, 1, 4 },
                { 279, LONG, 1, 32 } }) },
    { "no_height.tif",
      rawTiff({ { 256, SHORT, 1, 4 },
                { 258, SHORT, 1, 16 },
                { 273, LONG, 1, 8 },
                { 278, SHORT, 1, 4 },
                { 279, LONG, 1, 32 } }) },
    { "zero_width.tif",
      rawTiff({ { 256, SHORT, 1, 0 },
                { 257, SHORT, 1, 4 },
                { 258, SHORT, 1, 16 },
                { 273, LONG, 1, 8 },
                { 278, SHORT, 1, 4 },
                { 279, LONG, 1, 32 } }) },
    // 4G x 4G samples: far beyond any machine.
    { "huge.tif",
      rawTiff({ { 256, LONG, 1, 0xffffffffu },
                { 257, LONG, 1, 0xffffffffu },
                { 258, SHORT, 1, 16 },
                { 273, LONG, 1, 8 },
                { 278, LONG, 1, 1 },
                { 279, LONG, 1, 32 } }) },
    // The strip lies past the end of the file.
    { "strip_past_end.tif",
      rawTiff({ { 256, SHORT, 1, 4 },
                { 257, SHORT, 1, 4 },
                { 258, SHORT, 1, 16 },
                { 273, LONG, 1, 100000 },
                { 278, SHORT, 1, 4 },
                { 279, LONG, 1, 32 } }) },
    { "one_bit.tif",
      rawTiff({ { 256, SHORT, 1, 8 },
                { 257, SHORT, 1, 8 },
                { 258, SHORT, 1, 1 },
                { 273, LONG, 1, 8 },
                { 278, SHORT, 1, 8 },
                { 279, LONG, 1, 8 } }) },
  };
  for (const Case& c : cases) {
    const std::string path = file(c.name);
    writeBytes(path, c.bytes);
    LogCapture log;
    EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false)) << c.name;
    bool named = false;
    for (const auto& line : log.lines()) {
      // The prefix and the path must be in the same line, so an error that does not say which file
      // it concerns is not enough. rfind with position 0 tests only the start of the line.
      named = named || (line.rfind("error: ", 0) == 0 && line.find(path) != std::string::npos);
    }
    EXPECT_TRUE(named) << c.name;
  }
  LogCapture log;
  EXPECT_FALSE(TiffVolumeReader::loadVolume(file("does_not_exist.tif"), false));
  EXPECT_TRUE(log.contains("error: Failed to open TIFF: '" + file("does_not_exist.tif") + "'"));
}

TEST_F(TiffReader, SizesBeyondTheDirectoryIndexOrMemoryAreRefused)
{
  struct Case
  {
    const char* pixels;
  };
  // Neither number of directories fits in 16 bits, whose largest value is 65535. The second row
  // needs the product 300 * 300 = 90000 to be checked, since each factor alone is harmless.
  const Case cases[] = {
    { "DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"70000\" SizeC=\"1\"" },
    { "DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"8\" SizeY=\"6\" SizeZ=\"300\" SizeC=\"300\"" },
  };
  int n = 0;
  for (const Case& c : cases) {
    Fixture f;
    f.description = omeXml(c.pixels);
    const std::string path = file("big" + std::to_string(n++) + ".ome.tif");
    writeTiff(path, f);
    LogCapture log;
    EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false)) << c.pixels;
    // The file has only one page, but the refusal must come from the declared sizes before planes
    // are allocated or read.
    EXPECT_TRUE(log.contains(path)) << c.pixels;
  }
  // Pages of 60000 x 60000 in the tags (7.2 GB each) and 4 of them in the metadata: refused for
  // want of memory, or, on a machine that has it, for the strips that are not in the file.
  const uint16_t SHORT = 3, LONG = 4;
  // The description has to agree with the tags on the page size, so that the size of the volume is
  // the only objection. rawTiff places it after the 64 bytes of pixels.
  const std::string path = file("huge_pages.ome.tif");
  writeBytes(
    path,
    rawTiff({ { 256, LONG, 1, 60000 },
              { 257, LONG, 1, 60000 },
              { 258, SHORT, 1, 16 },
              { 273, LONG, 1, 8 },
              { 278, LONG, 1, 60000 },
              { 279, LONG, 1, 64 } },
            std::string(64, '\x01'),
            omeXml("DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"60000\" SizeY=\"60000\" SizeZ=\"4\" "
                   "SizeC=\"1\"")));
  LogCapture log;
  EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false));
  bool named = false;
  for (const auto& line : log.lines()) {
    named = named || (line.rfind("error: ", 0) == 0 && line.find(path) != std::string::npos);
  }
  EXPECT_TRUE(named);
}

namespace {

// Reference figures for one channel. For a single plane the weighted sum equals the plain sum.
// Some channels share their extremes and spot samples, and then only the sums tell them apart.
struct RealChannel
{
  uint16_t min, max;
  // 64 bits are needed: the weighted sum of one of these files is above 13 billion.
  uint64_t sum;      // all samples of the channel
  uint64_t weighted; // sum over planes of (z + 1) * plane sum: catches planes out of order
  uint16_t at[3];    // samples at (Z/2, Y/2, X/2), (Z-1, Y-1, X-1), (Z/3, Y/4, 3X/4)
};

// The vectors channels and names must each have c entries, because the test indexes both by
// channel without checking.
struct RealFile
{
  const char* name;
  uint32_t x, y, z, c;
  std::vector<RealChannel> channels;
  std::vector<const char*> names;
};

// Sizes and samples as tifffile reads these files (signed samples offset to unsigned), in the
// reader's channel-planar layout.
const RealFile kRealFiles[] = {
  { "multi-channel-z-series.ome.tif",
    439,
    167,
    5,
    3,
    { { 127, 224, 64219638ull, 192658029ull, { 176, 224, 152 } },
      { 127, 224, 64218363ull, 192654204ull, { 176, 224, 152 } },
      { 127, 224, 64217708ull, 192652239ull, { 176, 224, 152 } } },
    { "Channel:0:0", "Channel:0:1", "Channel:0:2" } },
  { "multi-channel.ome.tif",
    439,
    167,
    1,
    3,
    { { 127, 224, 12866023ull, 12866023ull, { 176, 224, 152 } },
      { 127, 224, 12865802ull, 12865802ull, { 176, 224, 152 } },
      { 127, 224, 12865690ull, 12865690ull, { 176, 224, 152 } } },
    { "Channel:0:0", "Channel:0:1", "Channel:0:2" } },
  { "single-channel.ome.tif",
    439,
    167,
    1,
    1,
    { { 127, 224, 12874253ull, 12874253ull, { 176, 224, 152 } } },
    { "Channel:0:0" } },
  { "time-series.ome.tif",
    439,
    167,
    1,
    1,
    { { 127, 224, 12868271ull, 12868271ull, { 176, 224, 152 } } },
    { "Channel:0:0" } },
  { "z-series.ome.tif",
    439,
    167,
    5,
    1,
    { { 127, 224, 64355938ull, 193066929ull, { 176, 224, 152 } } },
    { "Channel:0:0" } },
  { "mm_neutrophil_tirf.ome.tif",
    1024,
    1024,
    1,
    1,
    { { 372, 2761, 706160670ull, 706160670ull, { 641, 615, 623 } } },
    { "488 TIRF left" } },
  { "stardist_img3d.tif",
    57,
    61,
    31,
    1,
    { { 104, 375, 21342435ull, 343422445ull, { 181, 219, 165 } } },
    { "0" } },
  { "skimage_brain.tiff",
    256,
    256,
    10,
    1,
    { { 0, 51076, 2423709662ull, 13154787609ull, { 7056, 4, 9 } } },
    { "0" } },
  { "skimage_blobs_3d_fiji_skeleton.tif",
    32,
    32,
    30,
    1,
    { { 0, 255, 1020765ull, 15793170ull, { 0, 0, 0 } } },
    { "0" } },
  { "skimage_multipage.tif", 10, 15, 2, 1, { { 0, 255, 38144ull, 57163ull, { 182, 168, 63 } } }, { "0" } },
};

// The shared data folder: BRIGHTFOLD_SHARED_DATA from the environment, else the built-in one,
// else a "shared/data" beside one of the source tree's ancestors (a git worktree sits deeper
// than the main checkout).
std::string
sharedData()
{
  const QByteArray env = qgetenv("BRIGHTFOLD_SHARED_DATA");
  // A path from the environment wins without a test for its existence, so a wrong one shows up as
  // missing files rather than silently using another folder.
  if (!env.isEmpty()) {
    return env.toStdString();
  }
  if (QDir(BRIGHTFOLD_SHARED_DATA).exists()) {
    return BRIGHTFOLD_SHARED_DATA;
  }
  QDir dir(BRIGHTFOLD_SOURCE_DIR);
  // Climbs at most four levels and stops earlier at the root, where cdUp fails.
  for (int up = 0; up < 4 && dir.cdUp(); ++up) {
    // The test looks for the real subfolder, so an unrelated shared/data is passed over. The path
    // returned leaves it out because the caller appends it.
    if (QDir(dir.filePath("shared/data/real")).exists()) {
      return dir.filePath("shared/data").toStdString();
    }
  }
  // Nothing was found, so the built-in path is returned for the failure messages to name.
  return BRIGHTFOLD_SHARED_DATA;
}

} // namespace

TEST(TiffReaderRealFiles, LoadAsTifffileReadsThem)
{
  for (const RealFile& r : kRealFiles) {
    const std::string path = sharedData() + "/real/" + r.name;
    if (!QFile::exists(QString::fromStdString(path))) {
      // A missing file fails the test, but the loop goes on so that the remaining files are still
      // checked.
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img) << r.name;
    EXPECT_EQ(img->sizeX(), r.x) << r.name;
    EXPECT_EQ(img->sizeY(), r.y) << r.name;
    EXPECT_EQ(img->sizeZ(), r.z) << r.name;
    ASSERT_EQ(img->sizeC(), r.c) << r.name;
    EXPECT_EQ(img->bitsPerPixel(), 16u);
    const size_t plane = size_t(r.x) * r.y;
    for (uint32_t c = 0; c < r.c; ++c) {
      const RealChannel& e = r.channels[c];
      const ImageChannel* ch = img->channel(c);
      EXPECT_EQ(ch->name.toStdString(), r.names[c]) << r.name;
      EXPECT_EQ(ch->min, e.min) << r.name << " channel " << c;
      EXPECT_EQ(ch->max, e.max) << r.name << " channel " << c;
      uint64_t sum = 0, weighted = 0;
      for (uint32_t z = 0; z < r.z; ++z) {
        uint64_t ps = 0;
        for (size_t i = 0; i < plane; ++i) {
          ps += ch->data[z * plane + i];
        }
        sum += ps;
        weighted += (z + 1) * ps;
      }
      EXPECT_EQ(sum, e.sum) << r.name << " channel " << c;
      EXPECT_EQ(weighted, e.weighted) << r.name << " channel " << c;
      // Integer division picks the spots. For 439 x 167 x 5 they are (219, 83) on plane 2, the
      // last sample of the last plane, and (329, 41) on plane 1.
      EXPECT_EQ(sampleAt(*img, c, r.z / 2, r.y / 2, r.x / 2), e.at[0]) << r.name;
      EXPECT_EQ(sampleAt(*img, c, r.z - 1, r.y - 1, r.x - 1), e.at[1]) << r.name;
      EXPECT_EQ(sampleAt(*img, c, r.z / 3, r.y / 4, (3 * r.x) / 4), e.at[2]) << r.name;
    }
  }
}

TEST_F(TiffReader, MemoryLimitRefusesLargerVolumesUntilLifted)
{
  Fixture f;
  f.width = 64;
  f.height = 64;
  f.pages = 4; // 32 KiB of samples
  const std::string path = file("limit.tif");
  writeTiff(path, f);

  LogCapture log;
  // 16 KiB is half of what the volume needs: 64 * 64 * 4 samples of 2 bytes make 32 KiB. The limit
  // belongs to the class and not to one load.
  TiffVolumeReader::setMemoryLimit(16 << 10);
  EXPECT_FALSE(TiffVolumeReader::loadVolume(path, false));
  EXPECT_TRUE(log.contains("needs more memory than this machine has; not loaded"));
  // Zero lifts the limit. The checks before this line are EXPECT and not ASSERT, so it is reached
  // even when they fail and later tests do not inherit the small limit.
  TiffVolumeReader::setMemoryLimit(0);
  EXPECT_TRUE(TiffVolumeReader::loadVolume(path, false));
}

// Files of several samples per pixel (RGB, RGBA), interleaved or in separate sample planes,
// striped or tiled: each sample is a channel, and every voxel lands in its channel and plane.
TEST_F(TiffReader, SamplesPerPixelBecomeChannels)
{
  struct Case
  {
    uint16_t spp, bits, config;
    uint32_t tile; // 0 = strips
  };
  const Case cases[] = {
    { 3, 8, PLANARCONFIG_CONTIG, 0 },    { 3, 16, PLANARCONFIG_CONTIG, 0 },
    { 3, 16, PLANARCONFIG_SEPARATE, 0 }, { 4, 8, PLANARCONFIG_SEPARATE, 0 },
    { 3, 16, PLANARCONFIG_CONTIG, 16 },  { 3, 8, PLANARCONFIG_SEPARATE, 16 },
  };
  const uint32_t W = 20, H = 18, Z = 3;
  auto value = [](uint32_t c, uint32_t z, uint32_t y, uint32_t x) {
    // The largest value is 3 * 60 + 2 * 13 + 17 * 2 + 6 = 246, so the same function serves 8 and
    // 16 bits. The step of 60 per channel shows when channels are swapped.
    return uint16_t(c * 60 + z * 13 + y * 2 + x % 7);
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string path = file("rgb" + std::to_string(n++) + ".tif");
    SCOPED_TRACE(path);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    const size_t bps = k.bits / 8;
    for (uint32_t z = 0; z < Z; ++z) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.spp);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.config);
      // RGB accounts for three samples, and a fourth has to be declared as an extra sample.
      if (k.spp == 4) {
        const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
      }
      const bool planar = k.config == PLANARCONFIG_SEPARATE;
      // A piece is one tile, or one strip as wide as the image and 5 rows high. 18 rows give
      // strips of 5, 5, 5 and 3.
      const uint32_t pw = k.tile ? k.tile : W, ph = k.tile ? k.tile : 5;
      if (k.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, k.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, k.tile);
      } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ph);
      }
      // Separate planes hold one sample per pixel in each piece and need one pass per channel.
      // Interleaved data holds all samples of a pixel together and needs a single pass.
      const uint32_t stored = planar ? 1 : k.spp;
      std::vector<uint8_t> piece(size_t(pw) * ph * stored * bps);
      for (uint32_t s = 0; s < (planar ? k.spp : 1u); ++s) {
        for (uint32_t y0 = 0; y0 < H; y0 += ph) {
          for (uint32_t x0 = 0; x0 < W; x0 += pw) {
            std::fill(piece.begin(), piece.end(), 0);
            for (uint32_t r = 0; r < ph && y0 + r < H; ++r) {
              for (uint32_t x = 0; x < pw && x0 + x < W; ++x) {
                for (uint32_t j = 0; j < stored; ++j) {
                  // The channel is the pass number for separate planes and the position within the
                  // pixel for interleaved data.
                  const uint32_t c = planar ? s : j;
                  storeSample(piece,
                              (size_t(r) * pw + x) * stored + j,
                              value(c, z, y0 + r, x0 + x),
                              k.bits,
                              SAMPLEFORMAT_UINT);
                }
              }
            }
            if (k.tile) {
              ASSERT_GE(TIFFWriteTile(tif, piece.data(), x0, y0, 0, uint16_t(s)), 0);
            } else {
              // Strips are numbered through all sample planes, so with 4 strips per plane the
              // first strip of plane 1 is number 4.
              const uint32_t strip = TIFFComputeStrip(tif, y0, uint16_t(s));
              // The last strip is written with the rows it really has, here 3, whereas a tile
              // keeps its full size and its zero padding.
              const size_t rows = std::min(ph, H - y0);
              ASSERT_GE(TIFFWriteEncodedStrip(tif, strip, piece.data(), tmsize_t(rows * W * stored * bps)),
                        0);
            }
          }
        }
      }
      ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);

    auto img = TiffVolumeReader::loadVolume(path, false);
    ASSERT_TRUE(img);
    // Samples per pixel become channels and directories become planes, without any metadata to say
    // so.
    ASSERT_EQ(img->sizeC(), k.spp);
    ASSERT_EQ(img->sizeZ(), Z);
    for (uint32_t c = 0; c < k.spp; ++c) {
      for (uint32_t z = 0; z < Z; ++z) {
        for (uint32_t y = 0; y < H; ++y) {
          for (uint32_t x = 0; x < W; ++x) {
            ASSERT_EQ(sampleAt(*img, c, z, y, x), value(c, z, y, x)) << c << " " << z << " " << y << " " << x;
          }
        }
      }
      // The histogram built during loading must match one taken from the separated channel, so
      // counts from a neighbouring sample would show up here.
      Histogram direct(img->channel(c)->data, size_t(W) * H * Z);
      EXPECT_EQ(img->channel(c)->histogram->bins, direct.bins);
    }
  }
}
