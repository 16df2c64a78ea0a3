/*
 * Carries typed values to protocol bytes, through the real CommandBuffer and back to text that a
 * test compares with plain strings: Batch feeds parseBatch(), whose queue goes to describeAll(). A
 * separate group makes volumes. makeTestVolume() in memory and writeTestOmeTiff() on disk both
 * take their voxels from testSample(), so with equal dimensions they hold the same samples and a
 * loaded file can be checked against the formula.
 */
#pragma once

// Test-side helpers for the command protocol: a batch writer that encodes values the
// way clients do, and a describer that prints a decoded command as its class name
// followed by its stored arguments in wire order.

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/command/Command.h"
#include "renderlib/command/Commands.h"
#include "renderlib/command/CommandBuffer.h"

#include <tiffio.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Each writer appends to m_bytes and returns *this, so a batch is one chained expression. Integers
// go out most significant byte first but floats least significant first: id(5).f(1.0f) yields 00
// 00 00 05 00 00 80 3F.
class Batch
{
public:
  Batch& id(int32_t v) { return i(v); }
  Batch& i(int32_t v)
  {
    // Shifting the bits, rather than copying memory, fixes the byte order whatever the host uses;
    // -1 becomes FF FF FF FF.
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      m_bytes.push_back(uint8_t(u >> shift));
    }
    return *this;
  }
  Batch& f(float v)
  {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int shift = 0; shift <= 24; shift += 8) {
      m_bytes.push_back(uint8_t(u >> shift));
    }
    return *this;
  }
  // The prefix counts bytes, not characters, and no terminator follows: s("ab") gives 00 00 00 02
  // 61 62.
  Batch& s(const std::string& v)
  {
    i(int32_t(v.size()));
    m_bytes.insert(m_bytes.end(), v.begin(), v.end());
    return *this;
  }
  // Adds bytes without a length or reordering, so a test can build truncated or malformed input.
  Batch& raw(std::initializer_list<uint8_t> bytes)
  {
    m_bytes.insert(m_bytes.end(), bytes);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }

private:
  std::vector<uint8_t> m_bytes;
};

// Parses exactly `bytes` from a heap block of that size, so that the sanitizer build
// catches any read past the payload.
inline std::vector<std::unique_ptr<Command>>
parseBatch(const std::vector<uint8_t>& bytes)
{
  // An empty batch still gets a one-byte block, though the buffer is told size 0. The copy is
  // skipped then because data() of an empty vector may be null.
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) {
    std::memcpy(block.get(), bytes.data(), bytes.size());
  }
  CommandBuffer buffer(bytes.size(), block.get());
  // Parsing fills the queue, so it comes before getQueue(). The block is freed on return while the
  // commands live on, so they must own whatever they took from the payload.
  buffer.processBuffer();
  return buffer.getQueue();
}

namespace commandtest {

// Ends the recursion of the template below and serves commands without arguments. It must be
// declared first, because the argument types give lookup no other way into this namespace.
inline void
put(std::ostringstream&)
{
}

template<class T, class... Rest>
void
put(std::ostringstream& o, const T& v, const Rest&... rest)
{
  // Brackets keep an empty string, or one with spaces, visible as one argument. Other types use
  // default stream formatting, so a float shows six significant digits: 0.1234567f prints as
  // 0.123457.
  if constexpr (std::is_same_v<T, std::string>) {
    o << " [" << v << "]";
  } else {
    o << " " << v;
  }
  put(o, rest...);
}

template<class T, class F>
bool
describeAs(const Command& c, const char* name, std::string& out, F fields)
{
  // The pointer form of the cast gives null on a mismatch instead of throwing, so out stays
  // untouched and the caller can try the next type.
  const T* p = dynamic_cast<const T*>(&c);
  if (!p) {
    return false;
  }
  std::ostringstream o;
  o << name;
  fields(o, *p);
  out = o.str();
  return true;
}

} // namespace commandtest

// Needs locals named c and out, and returns from the enclosing function on a match. #T supplies
// the printed class name, and ## drops the comma when a command lists no fields.
#define COMMANDTEST_DESCRIBE(T, ...)                                                                         \
  if (commandtest::describeAs<T>(c, #T, out, [](std::ostringstream& o, const T& p) {                         \
        (void)p;                                                                                             \
        commandtest::put(o, ##__VA_ARGS__);                                                                  \
      })) {                                                                                                  \
    return out;                                                                                              \
  }

// "SetResolutionCommand 512 384", "LoadOmeTifCommand [path]".
inline std::string
describe(const Command& c)
{
  std::string out;
  // Types are tried in turn. A new command needs its own line here, with its fields in wire order,
  // or it comes out as "unknown command type".
  COMMANDTEST_DESCRIBE(SessionCommand, p.m_name)
  COMMANDTEST_DESCRIBE(AssetPathCommand, p.m_path)
  COMMANDTEST_DESCRIBE(LoadOmeTifCommand, p.m_path)
  COMMANDTEST_DESCRIBE(SetCameraPosCommand, p.m_x, p.m_y, p.m_z)
  COMMANDTEST_DESCRIBE(SetCameraTargetCommand, p.m_x, p.m_y, p.m_z)
  COMMANDTEST_DESCRIBE(SetCameraUpCommand, p.m_x, p.m_y, p.m_z)
  COMMANDTEST_DESCRIBE(SetCameraApertureCommand, p.m_aperture)
  COMMANDTEST_DESCRIBE(SetCameraProjectionCommand, p.m_projectionType, p.m_value)
  COMMANDTEST_DESCRIBE(SetCameraFocalDistanceCommand, p.m_distance)
  COMMANDTEST_DESCRIBE(SetCameraExposureCommand, p.m_exposure)
  COMMANDTEST_DESCRIBE(SetDiffuseColorCommand, p.m_channel, p.m_r, p.m_g, p.m_b, p.m_a)
  COMMANDTEST_DESCRIBE(SetSpecularColorCommand, p.m_channel, p.m_r, p.m_g, p.m_b, p.m_a)
  COMMANDTEST_DESCRIBE(SetEmissiveColorCommand, p.m_channel, p.m_r, p.m_g, p.m_b, p.m_a)
  COMMANDTEST_DESCRIBE(SetRenderIterationsCommand, p.m_iterations)
  COMMANDTEST_DESCRIBE(SetStreamModeCommand, p.m_mode)
  COMMANDTEST_DESCRIBE(RequestRedrawCommand)
  COMMANDTEST_DESCRIBE(SetResolutionCommand, p.m_width, p.m_height)
  COMMANDTEST_DESCRIBE(SetDensityCommand, p.m_density)
  COMMANDTEST_DESCRIBE(FrameSceneCommand)
  COMMANDTEST_DESCRIBE(SetGlossinessCommand, p.m_channel, p.m_glossiness)
  COMMANDTEST_DESCRIBE(EnableChannelCommand, p.m_channel, p.m_enabled)
  COMMANDTEST_DESCRIBE(SetWindowLevelCommand, p.m_channel, p.m_window, p.m_level)
  COMMANDTEST_DESCRIBE(OrbitCameraCommand, p.m_theta, p.m_phi)
  COMMANDTEST_DESCRIBE(SetSkylightTopColorCommand, p.m_r, p.m_g, p.m_b)
  COMMANDTEST_DESCRIBE(SetSkylightMiddleColorCommand, p.m_r, p.m_g, p.m_b)
  COMMANDTEST_DESCRIBE(SetSkylightBottomColorCommand, p.m_r, p.m_g, p.m_b)
  COMMANDTEST_DESCRIBE(SetLightPosCommand, p.m_index, p.m_distance, p.m_theta, p.m_phi)
  COMMANDTEST_DESCRIBE(SetLightColorCommand, p.m_index, p.m_r, p.m_g, p.m_b)
  COMMANDTEST_DESCRIBE(SetLightSizeCommand, p.m_index, p.m_width, p.m_height)
  COMMANDTEST_DESCRIBE(SetClipRegionCommand, p.m_minx, p.m_maxx, p.m_miny, p.m_maxy, p.m_minz, p.m_maxz)
  COMMANDTEST_DESCRIBE(SetVoxelScaleCommand, p.m_x, p.m_y, p.m_z)
  COMMANDTEST_DESCRIBE(AutoThresholdCommand, p.m_channel, p.m_method)
  COMMANDTEST_DESCRIBE(SetPercentileThresholdCommand, p.m_channel, p.m_pctLow, p.m_pctHigh)
  COMMANDTEST_DESCRIBE(SetOpacityCommand, p.m_channel, p.m_opacity)
  COMMANDTEST_DESCRIBE(SetPrimaryRayStepSizeCommand, p.m_stepSize)
  COMMANDTEST_DESCRIBE(SetSecondaryRayStepSizeCommand, p.m_stepSize)
  COMMANDTEST_DESCRIBE(SetRayMarchModeCommand, p.m_mode)
  return "unknown command type";
}

#undef COMMANDTEST_DESCRIBE

inline std::vector<std::string>
describeAll(const std::vector<std::unique_ptr<Command>>& commands)
{
  std::vector<std::string> out;
  for (const auto& c : commands) {
    out.push_back(describe(*c));
  }
  return out;
}

// Deterministic sample value of voxel (x, y, z) in channel c; every channel gets its
// own range so that histograms, maxima and lookup tables differ per channel.
inline uint16_t
testSample(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
  // Voxel (1, 2, 3) of channel 1: 37 + 22 + 15 = 74, times 2 plus 50 gives 198. Channel 0 spans 0
  // to 96 and channel 1 spans 50 to 242; the result fits 16 bits up to channel 448.
  return uint16_t((x * 37u + y * 11u + z * 5u) % 97u * (c + 1u) + c * 50u);
}

// An in-memory 16-bit volume, built without any file.
inline std::shared_ptr<ImageXYZC>
makeTestVolume(uint32_t sx,
               uint32_t sy,
               uint32_t sz,
               uint32_t sc,
               float px = 1.0f,
               float py = 1.0f,
               float pz = 1.0f)
{
  // The first factor is widened so that the product is not computed in 32 bits. It counts samples,
  // hence the doubling for bytes below.
  const size_t count = size_t(sx) * sy * sz * sc;
  std::shared_ptr<uint8_t> buffer = ImageXYZC::allocateSamples(count * 2);
  uint16_t* samples = reinterpret_cast<uint16_t*>(buffer.get());
  size_t k = 0;
  // x runs fastest, then y, z and c. In a 2x2x2x2 volume, voxel (1, 0, 1) of channel 1 lands at
  // index 13.
  for (uint32_t c = 0; c < sc; ++c) {
    for (uint32_t z = 0; z < sz; ++z) {
      for (uint32_t y = 0; y < sy; ++y) {
        for (uint32_t x = 0; x < sx; ++x) {
          samples[k++] = testSample(x, y, z, c);
        }
      }
    }
  }
  return std::make_shared<ImageXYZC>(sx, sy, sz, sc, 16, buffer, px, py, pz);
}

// Writes an OME-TIFF of sizeC channels (pages channel-major, one strip each) with the
// samples of testSample(). Returns false when the file cannot be written.
inline bool
writeTestOmeTiff(const std::string& path,
                 uint32_t sx,
                 uint32_t sy,
                 uint32_t sz,
                 uint32_t sc,
                 const QStringList& names,
                 float px = 1.0f,
                 float py = 1.0f,
                 float pz = 1.0f)
{
  // XYZCT means z advances before c from page to page, so the page loops below must keep c
  // outermost.
  QString xml =
    QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME><Image ID=\"Image:0\"><Pixels "
            "DimensionOrder=\"XYZCT\" PixelType=\"uint16\" SizeX=\"%1\" SizeY=\"%2\" SizeZ=\"%3\" "
            "SizeC=\"%4\" SizeT=\"1\" PhysicalSizeX=\"%5\" PhysicalSizeY=\"%6\" PhysicalSizeZ=\"%7\">")
      .arg(sx)
      .arg(sy)
      .arg(sz)
      .arg(sc)
      .arg(double(px))
      .arg(double(py))
      .arg(double(pz));
  // A channel beyond the end of names still gets its element, with an empty name.
  for (uint32_t c = 0; c < sc; ++c) {
    xml += QString("<Channel ID=\"Channel:0:%1\" Name=\"%2\"/>")
             .arg(c)
             .arg(c < uint32_t(names.size()) ? names[int(c)] : "");
  }
  xml += "</Pixels></Image></OME>";
  const QByteArray description = xml.toUtf8();

  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    return false;
  }
  std::vector<uint16_t> plane(size_t(sx) * sy);
  bool ok = true;
  for (uint32_t c = 0; c < sc && ok; ++c) {
    for (uint32_t z = 0; z < sz && ok; ++z) {
      // Tags belong to one directory, and TIFFWriteDirectory() starts a new one, so they are set
      // again for every page.
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, sx);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, sy);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, sy);
      // The OME metadata describes the whole file and is read from the first page's description.
      if (c == 0 && z == 0) {
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.constData());
      }
      for (uint32_t y = 0; y < sy; ++y) {
        for (uint32_t x = 0; x < sx; ++x) {
          plane[size_t(y) * sx + x] = testSample(x, y, z, c);
        }
      }
      // With sy rows per strip, strip 0 is the whole page: 4x3 pixels make 24 bytes. A failure in
      // either call ends both page loops, and the file is still closed.
      ok = TIFFWriteEncodedStrip(tif, 0, plane.data(), tmsize_t(plane.size() * 2)) >= 0 &&
           TIFFWriteDirectory(tif);
    }
  }
  TIFFClose(tif);
  return ok;
}
