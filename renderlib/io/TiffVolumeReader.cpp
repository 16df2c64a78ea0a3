#include "renderlib/io/TiffVolumeReader.h"

#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/core/Logging.h"
#include "renderlib/core/MemoryBudget.h"
#include "renderlib/core/Parallel.h"
#include "renderlib/io/VolumeCache.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kValueCount = 65536;
// Highest directory index the reader addresses (the 16-bit directory index of the format's
// classic readers).
constexpr uint64_t kMaxPlanes = 65535;
// Scratch for decoding strips or tiles that cannot go straight into the image, summed over
// all decoding threads.
constexpr uint64_t kScratchBudget = 64ull << 20;
// Largest single allocation libtiff may make for one file, and largest tile accepted.
constexpr uint64_t kMaxTiffAlloc = 256ull << 20;
// Strip and tile read errors logged one by one before they are only counted.
constexpr int kMaxReadErrorsLogged = 8;
// Memory for the value counts gathered while decoding, summed over threads and channels.
constexpr uint64_t kCountBudget = 48ull << 20;

enum SampleKind
{
  kUnsigned = SAMPLEFORMAT_UINT,
  kSigned = SAMPLEFORMAT_INT,
  kFloat = SAMPLEFORMAT_IEEEFP,
};

struct SampleType
{
  uint32_t bits = 0;
  int kind = kUnsigned;
};

const char*
sampleTypeName(const SampleType& t)
{
  if (t.kind == kFloat) {
    return t.bits == 64 ? "double" : "float";
  }
  if (t.kind == kSigned) {
    switch (t.bits) {
      case 8:
        return "int8";
      case 16:
        return "int16";
      case 32:
        return "int32";
      default:
        return "int64";
    }
  }
  switch (t.bits) {
    case 8:
      return "uint8";
    case 16:
      return "uint16";
    case 32:
      return "uint32";
    default:
      return "uint64";
  }
}

// Bits of an OME pixel type name (lower-cased); 0 for names outside the table.
SampleType
omePixelType(const QString& lowered)
{
  static const struct
  {
    const char* name;
    uint32_t bits;
    int kind;
  } table[] = {
    { "uint8", 8, kUnsigned }, { "uint16", 16, kUnsigned }, { "uint32", 32, kUnsigned },
    { "int8", 8, kSigned },    { "int16", 16, kSigned },    { "int32", 32, kSigned },
    { "float", 32, kFloat },   { "double", 64, kFloat },
  };
  for (const auto& e : table) {
    if (lowered == QLatin1String(e.name)) {
      return SampleType{ e.bits, e.kind };
    }
  }
  return SampleType{ 0, kUnsigned };
}

// The file a libtiff handle reads, for its diagnostics, and how many errors libtiff reported
// on it (some failures, such as a directory chain that runs past the end of the file, show
// only there).
struct TiffContext
{
  std::string path;
  // The path as log lines show it (logSafe).
  std::string shown;
  std::atomic<int> errors{ 0 };
};

// Routes libtiff's own diagnostics into the log, naming the file.
int
tiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  auto* context = static_cast<TiffContext*>(user);
  context->errors.fetch_add(1);
  // libtiff quotes bytes of the file (tag values, names) in its messages.
  LOG_WARNING << "libtiff: " << logSafe(module ? module : "") << ": " << logSafe(text) << " in '"
              << context->shown << "'";
  return 1;
}

int
tiffWarningHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  LOG_DEBUG << "libtiff: " << logSafe(module ? module : "") << ": " << logSafe(text) << " in '"
            << static_cast<TiffContext*>(user)->shown << "'";
  return 1;
}

// Opens the file with its diagnostics routed to the log and libtiff's allocations bounded.
// The context must outlive the handle.
TIFF*
openTiff(TiffContext& context)
{
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    return nullptr;
  }
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxTiffAlloc));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, &context);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, &context);
  TIFF* tif = TIFFOpenExt(context.path.c_str(), "rm", opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

struct TiffCloser
{
  void operator()(TIFF* t) const
  {
    if (t) {
      TIFFClose(t);
    }
  }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

std::atomic<uint64_t> g_memoryLimit{ 0 };
std::atomic<uint32_t> g_maxExtent{ 0 };

uint64_t
physicalMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return uint64_t(pages) * uint64_t(pageSize);
}

uint64_t
memoryLimitBytes()
{
  const uint64_t limit = g_memoryLimit.load(std::memory_order_relaxed);
  return limit ? std::min(limit, physicalMemoryBytes()) : physicalMemoryBytes();
}

// Everything the metadata decides about the volume.
struct Layout
{
  uint32_t sizeX = 0;
  uint32_t sizeY = 0;
  uint32_t sizeZ = 1;
  uint32_t sizeC = 1;
  uint32_t sizeT = 1;
  QString dimensionOrder = "XYCZT";
  float physicalSizeX = 1.0f;
  float physicalSizeY = 1.0f;
  float physicalSizeZ = 1.0f;
  // "µm" once the sizes are converted to micrometres; see ImageXYZC::physicalSizeUnit.
  std::string physicalSizeUnit = "pixel";
  QStringList channelNames;
  // Pixel type named by the metadata, when it names one.
  bool hasMetadataType = false;
  SampleType metadataType;
};

// Micrometres per unit for the length units of OME-XML (UnitsLength) and the spellings
// ImageJ headers use; false for anything else ("pixel", "reference frame", unknown names).
bool
micrometresPer(QString unit, double& factor)
{
  unit = unit.trimmed();
  // ImageJ writes the micro sign escaped; some writers use the Greek mu or plain "u".
  unit.replace("\\u00B5", QChar(0x00B5))
    .replace("\\u00b5", QChar(0x00B5))
    .replace(QChar(0x03BC), QChar(0x00B5));
  static const struct
  {
    const char* name;
    double micrometres;
  } table[] = {
    { "Ym", 1e30 },
    { "Zm", 1e27 },
    { "Em", 1e24 },
    { "Pm", 1e21 },
    { "Tm", 1e18 },
    { "Gm", 1e15 },
    { "Mm", 1e12 },
    { "km", 1e9 },
    { "hm", 1e8 },
    { "dam", 1e7 },
    { "m", 1e6 },
    { "dm", 1e5 },
    { "cm", 1e4 },
    { "mm", 1e3 },
    { "um", 1.0 },
    { "nm", 1e-3 },
    { "pm", 1e-6 },
    { "fm", 1e-9 },
    { "am", 1e-12 },
    { "zm", 1e-15 },
    { "ym", 1e-18 },
    { "A", 1e-4 },
    { "thou", 25.4 },
    { "li", 2116.666666666667 },
    { "in", 25400.0 },
    { "inch", 25400.0 },
    { "ft", 304800.0 },
    { "yd", 914400.0 },
    { "mi", 1609344e3 },
    { "ua", 1.495978707e17 },
    { "ly", 9.4607304725808e21 },
    { "pc", 3.0856775814913673e22 },
    { "pt", 352.77777777777777 },
    { "micron", 1.0 },
    { "microns", 1.0 },
    { "micrometer", 1.0 },
    { "micrometre", 1.0 },
    { "nanometer", 1e-3 },
    { "millimeter", 1e3 },
    { "centimeter", 1e4 },
  };
  if (unit == QString(QChar(0x00B5)) + "m") {
    factor = 1.0;
    return true;
  }
  if (unit == QString(QChar(0x00C5)) || unit == QString(QChar(0x212B))) {
    factor = 1e-4;
    return true;
  }
  for (const auto& e : table) {
    if (unit == QLatin1String(e.name)) {
      factor = e.micrometres;
      return true;
    }
  }
  return false;
}

// Scales the three sizes to micrometres from `unit`; an unknown unit is logged and the
// sizes stay as given, labelled with that unit.
void
convertToMicrometres(Layout& l, const QString& unit, const std::string& path, const char* kind)
{
  double factor = 1.0;
  if (micrometresPer(unit, factor)) {
    l.physicalSizeX = float(double(l.physicalSizeX) * factor);
    l.physicalSizeY = float(double(l.physicalSizeY) * factor);
    l.physicalSizeZ = float(double(l.physicalSizeZ) * factor);
    l.physicalSizeUnit = "\u00b5m";
  } else if (unit.trimmed() != "pixel" && !unit.trimmed().isEmpty()) {
    LOG_WARNING << "Unknown length unit '" << unit.toStdString() << "' in the " << kind << " of TIFF: '"
                << path << "'; voxel sizes kept as given";
    l.physicalSizeUnit = unit.trimmed().toStdString();
  }
}

// Returns false when the load must stop. xResolution and yResolution are the TIFF's pixels
// per unit (0 when the tags are absent); unitTag the ResolutionUnit tag.
bool
readImageJ(const QString& d,
           const std::string& path,
           float xResolution,
           float yResolution,
           uint16_t unitTag,
           Layout& l)
{
  QMap<QString, QString> values;
  for (const QString& line : d.split('\n')) {
    const QStringList kv = line.split('=');
    if (kv.size() == 2) {
      values[kv[0]] = kv[1];
    } else if (kv.size() == 1) {
      values[kv[0]] = QString();
    } else {
      LOG_WARNING << "Unexpected name/value pair in TIFF ImageJ metadata: " << logSafe(line.toStdString());
    }
  }
  if (values.contains("channels")) {
    l.sizeC = values["channels"].trimmed().toUInt(nullptr, 10);
  } else {
    LOG_WARNING << "Failed to read number of channels of ImageJ TIFF: '" << path << "'";
  }
  if (values.contains("slices")) {
    l.sizeZ = values["slices"].trimmed().toUInt(nullptr, 10);
  } else {
    LOG_WARNING << "Failed to read number of slices of ImageJ TIFF: '" << path << "'";
  }
  // Pixel width and height are the inverse of the resolution tags (pixels per unit), the
  // plane spacing is "spacing"; all three are in the header's "unit".
  bool calibrated = false;
  if (values.contains("spacing")) {
    bool ok = false;
    const float s = values["spacing"].trimmed().toFloat(&ok);
    if (ok && std::isfinite(s) && s != 0.0f) {
      l.physicalSizeZ = std::fabs(s);
      calibrated = true;
    } else {
      LOG_WARNING << "Failed to read spacing of ImageJ TIFF: '" << path << "'";
    }
  }
  const auto inverse = [](float resolution, float& size) {
    if (resolution > 0.0f && std::isfinite(resolution) && std::isfinite(1.0f / resolution)) {
      size = 1.0f / resolution;
      return resolution != 1.0f;
    }
    return false;
  };
  calibrated = inverse(xResolution, l.physicalSizeX) | calibrated;
  calibrated = inverse(yResolution, l.physicalSizeY) | calibrated;
  QString unit = values.value("unit").trimmed();
  if (unit.isEmpty() && unitTag == RESUNIT_CENTIMETER) {
    unit = "cm";
  } else if (unit.isEmpty() && unitTag == RESUNIT_INCH) {
    unit = "in";
  }
  if (!unit.isEmpty()) {
    convertToMicrometres(l, unit, path, "ImageJ header");
  } else if (calibrated) {
    LOG_DEBUG << "ImageJ TIFF: '" << path << "' gives voxel sizes without a unit";
  }
  for (uint32_t i = 0; i < l.sizeC && i <= kMaxPlanes; ++i) {
    l.channelNames.append(QString::number(i));
  }
  return true;
}

bool
readJsonShape(const QString& d, const std::string& path, uint16_t spp, Layout& l)
{
  const int open = d.indexOf('[');
  const int close = d.lastIndexOf(']');
  const QString inner = (open >= 0 && close > open) ? d.mid(open + 1, close - open - 1) : QString();
  LOG_INFO << logSafe(inner.toStdString());
  QStringList parts = inner.split(',');
  // An RGB stack's shape names the samples of a pixel beside the plane ([Z, Y, X, 3]
  // interleaved, [Z, 3, Y, X] planar); they are the channels, counted from the TIFF's own
  // samples-per-pixel.
  if (spp > 1 && parts.size() >= 3) {
    const auto is = [&](int fromEnd, uint32_t v) {
      return parts[parts.size() - fromEnd].trimmed() == QString::number(v);
    };
    if (is(1, spp) && is(2, l.sizeX) && is(3, l.sizeY)) {
      parts.removeLast();
    } else if (is(3, spp) && is(2, l.sizeY) && is(1, l.sizeX)) {
      parts.removeAt(parts.size() - 3);
    }
  }
  if (parts.size() > 4) {
    LOG_ERROR << "Expected shape to be 4D TIFF: '" << path << "'";
  } else if (parts.size() != 4) {
    // tifffile's own shapes of z-stacks and single planes: read below.
    LOG_DEBUG << "Expected shape to be 4D TIFF: '" << path << "'";
  }
  if (parts.size() > 4) {
    LOG_ERROR << "Cannot load a shape of " << parts.size() << " entries (at most 4: C, Z, Y, X) from TIFF: '"
              << path << "'";
    return false;
  }
  // tifffile writes [Z, Y, X] for a z-stack and [Y, X] for one plane: the missing leading
  // sizes are 1.
  uint32_t sizes[4] = { 1, 1, 1, 1 };
  const int missing = 4 - int(parts.size());
  for (int i = 0; i < parts.size(); ++i) {
    bool ok = false;
    const uint32_t v = parts[i].trimmed().toUInt(&ok, 10);
    if (!ok) {
      LOG_ERROR << "Shape entry '" << logSafe(parts[i].toStdString()) << "' is not a whole number in TIFF: '"
                << path << "'";
      return false;
    }
    sizes[missing + i] = v;
  }
  l.dimensionOrder = "XYZCT";
  l.sizeC = sizes[0];
  l.sizeZ = sizes[1];
  l.sizeY = sizes[2];
  l.sizeX = sizes[3];
  for (uint32_t i = 0; i < l.sizeC && i <= kMaxPlanes; ++i) {
    l.channelNames.append(QString::number(i));
  }
  return true;
}

bool
readOmeXml(const QString& d, const std::string& path, Layout& l)
{
  QDomDocument doc;
  if (!doc.setContent(d, false)) {
    LOG_ERROR << "Bad ome xml content";
  }
  const QDomNodeList pixelsList = doc.elementsByTagName("Pixels");
  QDomElement pixels;
  if (pixelsList.isEmpty()) {
    LOG_ERROR << "No <Pixels> element in ome xml";
  } else {
    pixels = pixelsList.at(0).toElement();
  }
  // The current schema calls the attribute "Type"; "PixelType" is its older name.
  QString type;
  if (pixels.hasAttribute("PixelType")) {
    type = pixels.attribute("PixelType");
  } else if (pixels.hasAttribute("Type")) {
    type = pixels.attribute("Type");
  }
  if (!type.isEmpty()) {
    l.hasMetadataType = true;
    l.metadataType = omePixelType(type.toLower());
    if (l.metadataType.bits == 0) {
      LOG_WARNING << "Unknown pixel type '" << logSafe(type.toStdString()) << "' in OME-XML of TIFF: '"
                  << path << "'; using the TIFF's own sample format";
      l.hasMetadataType = false;
    }
  }
  auto readSize = [&](const char* name) {
    bool ok = false;
    const uint32_t v = pixels.attribute(name, "0").trimmed().toUInt(&ok, 10);
    return ok ? v : 0u;
  };
  l.sizeX = readSize("SizeX");
  l.sizeY = readSize("SizeY");
  l.sizeZ = readSize("SizeZ");
  l.sizeC = readSize("SizeC");
  l.sizeT = readSize("SizeT");
  l.dimensionOrder = pixels.attribute("DimensionOrder", "XYCZT");
  auto readPhysical = [&](const char* name) {
    bool ok = false;
    const float v = pixels.attribute(name, "1.0").toFloat(&ok);
    return ok ? v : 1.0f;
  };
  l.physicalSizeX = readPhysical("PhysicalSizeX");
  l.physicalSizeY = readPhysical("PhysicalSizeY");
  l.physicalSizeZ = readPhysical("PhysicalSizeZ");
  // Each size has its own unit, micrometres when the attribute is absent (the schema's
  // default): a file with x in µm and z in nm must not render 1000 times stretched.
  if (pixels.hasAttribute("PhysicalSizeX") || pixels.hasAttribute("PhysicalSizeY") ||
      pixels.hasAttribute("PhysicalSizeZ")) {
    l.physicalSizeUnit = "\u00b5m";
    float* sizes[3] = { &l.physicalSizeX, &l.physicalSizeY, &l.physicalSizeZ };
    const char* units[3] = { "PhysicalSizeXUnit", "PhysicalSizeYUnit", "PhysicalSizeZUnit" };
    const char* names[3] = { "PhysicalSizeX", "PhysicalSizeY", "PhysicalSizeZ" };
    for (int i = 0; i < 3; ++i) {
      if (!pixels.hasAttribute(names[i])) {
        continue;
      }
      const QString unit = pixels.attribute(units[i], QString(QChar(0x00B5)) + "m");
      double factor = 1.0;
      if (micrometresPer(unit, factor)) {
        *sizes[i] = float(double(*sizes[i]) * factor);
      } else {
        LOG_WARNING << "Unknown length unit '" << unit.toStdString() << "' of " << names[i]
                    << " in OME-XML of TIFF: '" << path << "'; value kept as given";
        l.physicalSizeUnit = unit.toStdString();
      }
    }
  }

  const QDomNodeList channels = doc.elementsByTagName("Channel");
  for (int i = 0; i < channels.size(); ++i) {
    const QDomElement c = channels.at(i).toElement();
    const QString name = c.attribute("Name");
    const QString id = c.attribute("ID");
    l.channelNames.append(!name.isEmpty() ? name : !id.isEmpty() ? id : QString::number(i));
  }
  // Fewer Channel elements than channels: the rest are named by their index.
  for (uint32_t i = uint32_t(l.channelNames.size()); i < l.sizeC && i <= kMaxPlanes; ++i) {
    l.channelNames.append(QString::number(i));
  }
  return true;
}

// Linear map of one channel's data range onto 0-65535 (32- and 64-bit samples).
struct RangeMap
{
  double lo = 0.0;
  double hi = 0.0;
  uint16_t operator()(double v) const
  {
    if (!(v > lo)) { // also NaN
      return 0;
    }
    if (v >= hi) {
      return 65535;
    }
    const double t = (v - lo) / (hi - lo) * 65535.0;
    return static_cast<uint16_t>(std::min(65535.0, std::floor(t + 0.5)));
  }
};

template<typename T>
double
sampleAt(const uint8_t* p, size_t i)
{
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return static_cast<double>(v);
}

double
readSample(const uint8_t* p, size_t i, const SampleType& t)
{
  if (t.kind == kFloat) {
    return t.bits == 64 ? sampleAt<double>(p, i) : sampleAt<float>(p, i);
  }
  if (t.kind == kSigned) {
    switch (t.bits) {
      case 8:
        return sampleAt<int8_t>(p, i);
      case 16:
        return sampleAt<int16_t>(p, i);
      case 32:
        return sampleAt<int32_t>(p, i);
      default:
        return sampleAt<int64_t>(p, i);
    }
  }
  switch (t.bits) {
    case 8:
      return sampleAt<uint8_t>(p, i);
    case 16:
      return sampleAt<uint16_t>(p, i);
    case 32:
      return sampleAt<uint32_t>(p, i);
    default:
      return sampleAt<uint64_t>(p, i);
  }
}

// 8- and 16-bit samples map onto u16 by an offset alone; wider ones need the channel's range.
bool
needsRange(const SampleType& t)
{
  return t.bits > 16 || t.kind == kFloat;
}

uint16_t
toU16Direct(const uint8_t* p, size_t i, const SampleType& t)
{
  if (t.bits == 8) {
    return t.kind == kSigned ? uint16_t(int(int8_t(p[i])) + 128) : uint16_t(p[i]);
  }
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return t.kind == kSigned ? uint16_t(v ^ 0x8000u) : v;
}

struct Shared
{
  explicit Shared(const std::string& p)
    : path(p)
  {
  }
  const std::string& path;
  TiffContext* context = nullptr;
  Layout layout;
  SampleType type;
  bool tiled = false;
  // Samples per pixel (1, or 2 to 4 for RGB(A) files, each sample a channel) and whether
  // they are stored as separate planes rather than interleaved.
  uint32_t spp = 1;
  bool planar = false;
  uint32_t rowsPerStrip = 0;
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  size_t scratchBytes = 0;
  uint64_t planeSamples = 0;
  uint8_t* buffer = nullptr;
  std::atomic<int> readErrors{ 0 };
};

// One decoding thread's state: its own libtiff handle (handles are not thread-safe), its
// scratch buffer and its value counts per channel.
struct Worker
{
  TiffPtr tif;
  int64_t directory = -1;
  std::vector<uint8_t> scratch;
  std::vector<std::vector<uint32_t>> counts;
  std::vector<double> minValue;
  std::vector<double> maxValue;
  bool failedOpen = false;
};

void
logReadError(Shared& s, const char* what)
{
  const int n = s.readErrors.fetch_add(1);
  if (n < kMaxReadErrorsLogged) {
    LOG_ERROR << what;
  }
}

// Selects directory i in the worker's handle; false (logged) when it cannot be read or does
// not match the first directory's layout.
bool
selectDirectory(Shared& s, Worker& w, uint32_t i)
{
  if (!w.tif && !w.failedOpen) {
    w.tif.reset(openTiff(*s.context));
    w.failedOpen = !w.tif;
    w.directory = w.tif ? 0 : -1;
  }
  if (!w.tif) {
    LOG_ERROR << "Bad tiff directory specified: " << i;
    return false;
  }
  bool ok;
  if (w.directory == int64_t(i)) {
    ok = true;
  } else if (w.directory >= 0 && w.directory + 1 == int64_t(i)) {
    ok = TIFFReadDirectory(w.tif.get()) == 1;
  } else {
    ok = TIFFSetDirectory(w.tif.get(), tdir_t(i)) == 1;
  }
  w.directory = ok ? int64_t(i) : -1;
  if (!ok) {
    LOG_ERROR << "Bad tiff directory specified: " << i;
    return false;
  }
  TIFF* t = w.tif.get();
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, spp = 1, format = SAMPLEFORMAT_UINT;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  uint16_t config = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
  bool same = width == s.layout.sizeX && height == s.layout.sizeY && bits == s.type.bits && spp == s.spp &&
              (spp == 1 || (config == PLANARCONFIG_SEPARATE) == s.planar) && (TIFFIsTiled(t) != 0) == s.tiled;
  if (same && s.tiled) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    same = tw == s.tileWidth && th == s.tileHeight;
  } else if (same) {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    same = std::min(rps, height) == s.rowsPerStrip;
  }
  if (!same) {
    LOG_ERROR << "Directory " << i << " of TIFF: '" << s.path
              << "' differs in size, depth or layout from the first (" << width << "x" << height << ", "
              << bits << " bits, " << spp << " samples per pixel); its plane is left empty";
    return false;
  }
  return true;
}

// Decodes every strip or tile of the selected directory through the worker's scratch buffer
// and hands each piece to sink(src, srcRowSamples, rows, cols, destX, destY), clipped to the
// plane.
template<typename Sink>
void
forEachPiece(Shared& s, Worker& w, Sink&& sink)
{
  TIFF* t = w.tif.get();
  const uint32_t X = s.layout.sizeX;
  const uint32_t Y = s.layout.sizeY;
  const size_t bytesPerSample = s.type.bits / 8;
  if (s.tiled) {
    const uint32_t across = (X + s.tileWidth - 1) / s.tileWidth;
    const uint32_t down = (Y + s.tileHeight - 1) / s.tileHeight;
    const uint32_t tiles = std::min<uint64_t>(TIFFNumberOfTiles(t), uint64_t(across) * down);
    for (uint32_t k = 0; k < tiles; ++k) {
      const tmsize_t n = TIFFReadEncodedTile(t, k, w.scratch.data(), tmsize_t(w.scratch.size()));
      if (n < 0) {
        logReadError(s, "Error reading tiff tile");
        return; // the load is refused after the pass
      }
      const uint32_t tx = (k % across) * s.tileWidth;
      const uint32_t ty = (k / across) * s.tileHeight;
      const size_t rowsDecoded = size_t(n) / (size_t(s.tileWidth) * bytesPerSample);
      const size_t rows = std::min<size_t>({ size_t(s.tileHeight), size_t(Y - ty), rowsDecoded });
      sink(w.scratch.data(),
           size_t(s.tileWidth),
           rows,
           std::min<size_t>(s.tileWidth, X - tx),
           size_t(tx),
           size_t(ty));
    }
  } else {
    const uint32_t strips =
      std::min<uint64_t>(TIFFNumberOfStrips(t), (Y + s.rowsPerStrip - 1) / s.rowsPerStrip);
    for (uint32_t k = 0; k < strips; ++k) {
      const tmsize_t n = TIFFReadEncodedStrip(t, k, w.scratch.data(), tmsize_t(w.scratch.size()));
      if (n < 0) {
        logReadError(s, "Error reading tiff strip");
        return; // the load is refused after the pass
      }
      const size_t y0 = size_t(k) * s.rowsPerStrip;
      const size_t rows =
        std::min<size_t>({ size_t(s.rowsPerStrip), Y - y0, size_t(n) / (X * bytesPerSample) });
      sink(w.scratch.data(), size_t(X), rows, size_t(X), size_t(0), y0);
    }
  }
}

// Decodes 8- and 16-bit strips straight into the plane (no scratch, no second copy) and
// converts in place to u16.
BRIGHTFOLD_SAMPLE_LOOP void
decodeStripsInPlace(Shared& s, Worker& w, uint8_t* plane)
{
  TIFF* t = w.tif.get();
  const size_t X = s.layout.sizeX;
  const size_t Y = s.layout.sizeY;
  const size_t bytesPerSample = s.type.bits / 8;
  const size_t planeBytes = X * Y * bytesPerSample;
  // 8-bit samples are decoded into the upper half of the u16 plane and widened forward: the
  // write of sample i (bytes 2i, 2i+1) never reaches an unread input byte (at planeBytes + j,
  // j > i).
  uint8_t* target = bytesPerSample == 1 ? plane + planeBytes : plane;
  const size_t stripBytes = size_t(s.rowsPerStrip) * X * bytesPerSample;
  const uint32_t strips =
    std::min<uint64_t>(TIFFNumberOfStrips(t), (Y + s.rowsPerStrip - 1) / s.rowsPerStrip);
  for (uint32_t k = 0; k < strips; ++k) {
    const size_t offset = size_t(k) * stripBytes;
    if (offset >= planeBytes) {
      break;
    }
    const size_t room = std::min(stripBytes, planeBytes - offset);
    if (TIFFReadEncodedStrip(t, k, target + offset, tmsize_t(room)) < 0) {
      // The load is refused after the pass, so what the failed read left behind stays unused.
      logReadError(s, "Error reading tiff strip");
      return;
    }
  }
  const size_t n = X * Y;
  auto* out = reinterpret_cast<uint16_t*>(plane);
  if (bytesPerSample == 1) {
    const uint8_t* in = target;
    if (s.type.kind == kSigned) {
      for (size_t i = 0; i < n; ++i) {
        out[i] = uint16_t(int(int8_t(in[i])) + 128);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        out[i] = in[i];
      }
    }
  } else if (s.type.kind == kSigned) {
    for (size_t i = 0; i < n; ++i) {
      out[i] ^= 0x8000u;
    }
  }
}

// Decodes a directory of s.spp 8- or 16-bit samples per pixel, interleaved or in separate
// sample planes, into one u16 plane per sample (planes[j] for sample j).
void
decodeMultiSample(Shared& s, Worker& w, uint16_t* const* planes)
{
  TIFF* t = w.tif.get();
  const uint32_t X = s.layout.sizeX;
  const uint32_t Y = s.layout.sizeY;
  const size_t bytesPerSample = s.type.bits / 8;
  const uint32_t spp = s.spp;
  // Samples stored side by side in one piece: all of them when interleaved, one when planar.
  const uint32_t stored = s.planar ? 1 : spp;
  const uint32_t pieceWidth = s.tiled ? s.tileWidth : X;
  const uint32_t pieceHeight = s.tiled ? s.tileHeight : s.rowsPerStrip;
  const uint32_t across = s.tiled ? (X + s.tileWidth - 1) / s.tileWidth : 1;
  const uint32_t down = (Y + pieceHeight - 1) / pieceHeight;
  const uint64_t perPlane = uint64_t(across) * down;
  const uint64_t available = s.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (uint32_t sample = 0; sample < (s.planar ? spp : 1); ++sample) {
    for (uint64_t k = 0; k < perPlane; ++k) {
      const uint64_t index = (s.planar ? sample * perPlane : 0) + k;
      if (index >= available) {
        return;
      }
      const tmsize_t n =
        s.tiled ? TIFFReadEncodedTile(t, uint32_t(index), w.scratch.data(), tmsize_t(w.scratch.size()))
                : TIFFReadEncodedStrip(t, uint32_t(index), w.scratch.data(), tmsize_t(w.scratch.size()));
      if (n < 0) {
        logReadError(s, s.tiled ? "Error reading tiff tile" : "Error reading tiff strip");
        return;
      }
      const uint32_t x0 = uint32_t(k % across) * pieceWidth;
      const uint32_t y0 = uint32_t(k / across) * pieceHeight;
      const size_t rowBytes = size_t(pieceWidth) * stored * bytesPerSample;
      const size_t rows = std::min<size_t>({ size_t(pieceHeight), size_t(Y - y0), size_t(n) / rowBytes });
      const size_t cols = std::min<size_t>(pieceWidth, X - x0);
      const uint8_t* src = w.scratch.data();
      for (size_t r = 0; r < rows; ++r) {
        for (size_t x = 0; x < cols; ++x) {
          const size_t at = (r * pieceWidth + x) * stored;
          const size_t out = (y0 + r) * size_t(X) + x0 + x;
          if (s.planar) {
            planes[sample][out] = toU16Direct(src, at, s.type);
          } else {
            for (uint32_t j = 0; j < spp; ++j) {
              planes[j][out] = toU16Direct(src, at + j, s.type);
            }
          }
        }
      }
    }
  }
}

} // namespace

std::shared_ptr<ImageXYZC>
TiffVolumeReader::loadVolume(const std::string& filePath,
                             bool addToCache,
                             const LoadProgress& progress,
                             std::string* failure)
{
  auto fail = [failure](const char* reason) -> std::shared_ptr<ImageXYZC> {
    if (failure) {
      *failure = reason;
    }
    return nullptr;
  };
  if (auto cached = VolumeCache::find(filePath)) {
    return cached;
  }
  // Every log line names the file by this form; filePath itself only opens and caches.
  const std::string path = logSafe(filePath);
  QElapsedTimer total;
  total.start();
  QElapsedTimer phase;
  phase.start();

  TiffContext context;
  context.path = filePath;
  context.shown = path;
  TiffPtr tif(openTiff(context));
  if (!tif) {
    LOG_ERROR << "Failed to open TIFF: '" << path << "'";
    return fail("not a TIFF file, or it cannot be read");
  }
  TIFF* t = tif.get();

  char* description = nullptr;
  uint32_t width = 0, height = 0;
  uint16_t bitsTag = 0, formatTag = 0;
  // A missing description, depth or sample format has a working fallback (plain pages,
  // libtiff's defaults), so they are only traced; what makes a load fail is logged as an
  // error where it fails.
  const bool hasDescription = TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description;
  if (!hasDescription) {
    LOG_DEBUG << "Failed to read imagedescription of TIFF: '" << path << "'";
  }
  const bool hasWidth = TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) == 1;
  if (!hasWidth) {
    LOG_ERROR << "Failed to read width of TIFF: '" << path << "'";
  }
  const bool hasHeight = TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) == 1;
  if (!hasHeight) {
    LOG_ERROR << "Failed to read height of TIFF: '" << path << "'";
  }
  const bool hasBits = TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bitsTag) == 1;
  if (!hasBits) {
    LOG_DEBUG << "Failed to read bpp of TIFF: '" << path << "'";
  }
  const bool hasFormat = TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &formatTag) == 1;
  if (!hasFormat) {
    LOG_DEBUG << "Failed to read sampleformat of TIFF: '" << path << "'";
  }
  if (!hasWidth || !hasHeight || width == 0 || height == 0) {
    LOG_ERROR << "TIFF: '" << path << "' has no usable image width and height; not loaded";
    return fail("no usable image width and height");
  }

  Layout layout;
  layout.sizeX = width;
  layout.sizeY = height;
  uint16_t samplesPerPixel = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  const QString d = hasDescription ? QString::fromUtf8(description) : QString();
  bool ok = true;
  bool plain = false;
  bool omeBranch = false;
  if (d.startsWith("ImageJ=")) {
    float xResolution = 0.0f, yResolution = 0.0f;
    uint16_t unitTag = RESUNIT_NONE;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xResolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yResolution);
    // Only an explicit tag counts: libtiff's default (inch) is not a statement of the file.
    if (xResolution > 0.0f) {
      TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unitTag);
    }
    ok = readImageJ(d, path, xResolution, yResolution, unitTag, layout);
  } else if (d.startsWith("{\"shape\":")) {
    ok = readJsonShape(d, path, samplesPerPixel, layout);
  } else if (d.startsWith("<?xml version") && d.endsWith("OME>")) {
    omeBranch = true;
    ok = readOmeXml(d, path, layout);
  } else {
    plain = true;
  }
  if (!ok) {
    return fail("unreadable image description");
  }

  const int errorsBefore = context.errors.load();
  const tdir_t directories = TIFFNumberOfDirectories(t);
  if (context.errors.load() != errorsBefore) {
    LOG_ERROR << "The directories of TIFF: '" << path << "' break off after " << directories
              << " (truncated or damaged file); not loaded";
    return fail("truncated or damaged file");
  }
  if (plain) {
    layout.sizeZ = directories;
    layout.sizeC = 1;
    layout.channelNames = QStringList{ "0" };
  }

  // What libtiff decodes decides how planes are sized; the metadata only fills in what the
  // tags leave open (signedness when SampleFormat is absent).
  SampleType type;
  const uint16_t spp = samplesPerPixel;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bitsTag);
  type.bits = bitsTag;
  if (hasFormat) {
    type.kind = formatTag;
  } else if (layout.hasMetadataType && layout.metadataType.bits == type.bits) {
    type.kind = layout.metadataType.kind;
  }
  if (layout.hasMetadataType &&
      (layout.metadataType.bits != type.bits || (hasFormat && layout.metadataType.kind != type.kind))) {
    LOG_WARNING << "OME-XML pixel type " << sampleTypeName(layout.metadataType) << " of TIFF: '" << path
                << "' disagrees with its samples (" << sampleTypeName(type)
                << "); reading the samples as stored";
  }
  const bool depthOk = (type.kind == kUnsigned || type.kind == kSigned)
                         ? (type.bits == 8 || type.bits == 16 || type.bits == 32 || type.bits == 64)
                         : (type.kind == kFloat && (type.bits == 32 || type.bits == 64));
  // Several samples per pixel (RGB, RGBA) are read as that many channels; those files hold
  // 8- or 16-bit integers.
  const bool multiOk = spp >= 2 && spp <= 4 && type.kind != kFloat && (type.bits == 8 || type.bits == 16);
  if (!depthOk || (spp != 1 && !multiOk)) {
    LOG_ERROR << "Unsupported samples in TIFF: '" << path << "' (" << spp << " samples per pixel of "
              << type.bits << " bits, sample format " << type.kind
              << "); only one sample per pixel of 8, 16, 32 or 64 bits, or 2 to 4 samples of 8 or 16 bits";
    return fail("unsupported samples");
  }
  // Directories per plane: one holds spp channels. OME-XML counts every sample in SizeC;
  // the other headers count directories.
  uint32_t groups = layout.sizeC;
  if (spp > 1) {
    if (omeBranch && layout.sizeC % spp == 0) {
      groups = layout.sizeC / spp;
    } else if (uint64_t(layout.sizeC) * spp <= kMaxPlanes) {
      layout.sizeC *= spp;
    }
    if (layout.sizeC != groups * spp) {
      LOG_ERROR << "TIFF: '" << path << "' has " << spp << " samples per pixel but " << layout.sizeC
                << " channels; not loaded";
      return fail("unsupported samples");
    }
    for (uint32_t i = uint32_t(layout.channelNames.size()); i < layout.sizeC && i <= kMaxPlanes; ++i) {
      layout.channelNames.append(QString::number(i));
    }
  }

  if (layout.sizeX != width || layout.sizeY != height) {
    LOG_WARNING << "Metadata of TIFF: '" << path << "' gives planes of " << layout.sizeX << "x"
                << layout.sizeY << " but its pages are " << width << "x" << height
                << "; using the pages' size";
    layout.sizeX = width;
    layout.sizeY = height;
  }
  if (layout.sizeZ == 0 || layout.sizeC == 0) {
    LOG_ERROR << "TIFF: '" << path << "' has " << layout.sizeZ << " planes and " << layout.sizeC
              << " channels; nothing to load";
    return fail("no planes or channels");
  }
  const uint64_t planes = uint64_t(layout.sizeZ) * layout.sizeC;
  if (planes > kMaxPlanes) {
    LOG_ERROR << "TIFF: '" << path << "' needs " << planes << " planes (" << layout.sizeZ << " x "
              << layout.sizeC << "), more than the " << kMaxPlanes
              << " directories the reader can address; not loaded";
    return fail("more planes than the reader can address");
  }
  // Every channel costs its own histogram, lookup table and reply entry, so a channel needs
  // at least one image in the file: the work a header can ask for stays bounded by what the
  // file really holds.
  if (!plain && layout.sizeC > directories) {
    LOG_ERROR << "TIFF: '" << path << "' declares " << layout.sizeC << " channels but holds only "
              << directories << " images; not loaded";
    return fail("more channels than images in the file");
  }
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(uint64_t(layout.sizeX) * layout.sizeY, planes * 2, &bytes) ||
      bytes > memoryLimitBytes()) {
    LOG_ERROR << "TIFF: '" << path << "' of " << layout.sizeX << " x " << layout.sizeY << " x "
              << layout.sizeZ << " x " << layout.sizeC
              << " samples needs more memory than this machine has; not loaded";
    return fail("too large for this machine's memory");
  }
  const uint32_t maxExtent = g_maxExtent.load(std::memory_order_relaxed);
  if (maxExtent != 0 && (layout.sizeX > maxExtent || layout.sizeY > maxExtent || layout.sizeZ > maxExtent)) {
    LOG_ERROR << "TIFF: '" << path << "' of " << layout.sizeX << " x " << layout.sizeY << " x "
              << layout.sizeZ << " voxels exceeds the largest 3-D texture (" << maxExtent
              << " per side); not loaded";
    return fail("larger than the largest 3-D texture");
  }
  // Checked before anything is allocated: the samples and a GPU copy must both fit.
  const uint64_t gpuCopy =
    uint64_t(layout.sizeX) * layout.sizeY * layout.sizeZ * memorybudget::kGpuBytesPerVoxel;
  if (!memorybudget::fits(bytes + gpuCopy)) {
    LOG_ERROR << "TIFF: '" << path << "' needs " << ((bytes + gpuCopy) >> 20)
              << " MiB for its samples and a GPU copy, more than the "
              << ((memorybudget::limit() - std::min(memorybudget::used(), memorybudget::limit())) >> 20)
              << " MiB left in the server's memory budget; not loaded";
    return fail("exceeds the server's memory budget");
  }
  for (float* p : { &layout.physicalSizeX, &layout.physicalSizeY, &layout.physicalSizeZ }) {
    if (!(*p > 0.0f) || !std::isfinite(*p)) {
      LOG_WARNING << "Voxel size " << *p << " of TIFF: '" << path << "' is not a positive number; using 1";
      *p = 1.0f;
    }
  }

  QString order = layout.dimensionOrder;
  order.remove("XY");
  bool channelsFirst = true; // C varies faster than Z
  if (order == "CZT" || order == "CTZ" || order == "TCZ") {
    channelsFirst = true;
  } else if (order == "ZCT" || order == "ZTC" || order == "TZC") {
    channelsFirst = false;
  } else {
    // Mapping every directory onto one plane would lose all but the last.
    LOG_WARNING << "Unrecognised dimension order '" << logSafe(layout.dimensionOrder.toStdString())
                << "' in TIFF: '" << path << "'; reading it as XYCZT";
  }

  Shared s(path);
  s.context = &context;
  s.layout = layout;
  s.type = type;
  s.tiled = TIFFIsTiled(t) != 0;
  s.spp = spp;
  {
    uint16_t config = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
    s.planar = spp > 1 && config == PLANARCONFIG_SEPARATE;
  }
  s.planeSamples = uint64_t(layout.sizeX) * layout.sizeY;
  if (s.tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &s.tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &s.tileHeight);
    const tmsize_t tileSize = TIFFTileSize(t);
    if (s.tileWidth == 0 || s.tileHeight == 0 || tileSize <= 0 || uint64_t(tileSize) > kMaxTiffAlloc) {
      LOG_ERROR << "Unusable tiles (" << s.tileWidth << "x" << s.tileHeight << ") in TIFF: '" << path
                << "'; not loaded";
      return fail("unusable tiles");
    }
    s.scratchBytes = size_t(tileSize);
  } else {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    s.rowsPerStrip = std::max<uint32_t>(1, std::min(rps, layout.sizeY));
    const tmsize_t stripSize = TIFFStripSize(t);
    if (stripSize <= 0) {
      LOG_ERROR << "Unusable strips in TIFF: '" << path << "'; not loaded";
      return fail("unusable strips");
    }
    // 8- and 16-bit strips of one sample per pixel decode straight into the image.
    s.scratchBytes = (needsRange(type) || spp > 1) ? size_t(stripSize) : 0;
  }

  // The samples count against the process's memory budget for as long as they live.
  memorybudget::Hold hold = memorybudget::reserve(bytes);
  if (!hold) {
    LOG_ERROR << "TIFF: '" << path << "' needs " << (bytes >> 20) << " MiB for its samples, more than the "
              << ((memorybudget::limit() - std::min(memorybudget::used(), memorybudget::limit())) >> 20)
              << " MiB left in the server's memory budget; not loaded";
    return fail("exceeds the server's memory budget");
  }
  auto buffer = ImageXYZC::allocateSamples(bytes);
  if (buffer) {
    auto owner = std::make_shared<std::pair<std::shared_ptr<uint8_t>, memorybudget::Hold>>(buffer, hold);
    buffer = std::shared_ptr<uint8_t>(owner, buffer.get());
  }
  if (!buffer) {
    LOG_ERROR << "Failed to allocate " << bytes << " bytes for TIFF: '" << path << "'";
    return fail("out of memory");
  }
  s.buffer = buffer.get();

  const uint64_t wanted = uint64_t(layout.sizeZ) * groups;
  const uint32_t toRead = uint32_t(std::min<uint64_t>(wanted, directories));
  // A tiny header may declare tens of thousands of planes the file does not hold: a few
  // lines name the first missing ones, one line counts the rest.
  for (uint64_t i = toRead; i < wanted && i < uint64_t(toRead) + kMaxReadErrorsLogged; ++i) {
    LOG_ERROR << "Bad tiff directory specified: " << i;
  }
  if (wanted - toRead > uint64_t(kMaxReadErrorsLogged)) {
    LOG_ERROR << "TIFF: '" << path << "' holds " << toRead << " of the " << wanted
              << " directories its metadata declares; " << (wanted - toRead - kMaxReadErrorsLogged)
              << " more missing directories leave their planes empty";
  }
  const uint32_t perDirectory = layout.sizeC / groups; // channels in one directory
  // The plane of the first channel directory i holds; its other channels follow, each
  // sizeZ planes further on.
  auto planeOf = [&](uint32_t i) -> uint64_t {
    uint32_t z, g;
    if (channelsFirst) {
      z = i / groups;
      g = i % groups;
    } else {
      z = i % layout.sizeZ;
      g = i / layout.sizeZ;
    }
    return uint64_t(g) * perDirectory * layout.sizeZ + z;
  };

  unsigned workers = workerCount();
  if (s.scratchBytes > 0) {
    workers = unsigned(std::max<uint64_t>(1, std::min<uint64_t>(workers, kScratchBudget / s.scratchBytes)));
  }
  const size_t chunk = std::max<size_t>(1, toRead / (size_t(workers) * 4));
  const size_t tasks = (toRead + chunk - 1) / chunk;
  workers = unsigned(std::max<size_t>(1, std::min<size_t>(workers, tasks)));
  // Value counts are gathered per thread and channel while decoding (32-bit counters, so only
  // while a channel has fewer than 2^32 samples) when they fit a small budget; otherwise the
  // histograms are counted from the finished image.
  const uint64_t channelSamples = s.planeSamples * layout.sizeZ;
  const bool countWhileReading =
    channelSamples < (uint64_t(1) << 32) &&
    uint64_t(workers) * layout.sizeC * kValueCount * sizeof(uint32_t) <= kCountBudget;
  std::vector<Worker> pool(workers);
  for (Worker& w : pool) {
    w.scratch.resize(s.scratchBytes);
    if (countWhileReading) {
      w.counts.resize(layout.sizeC);
    }
    w.minValue.assign(layout.sizeC, std::numeric_limits<double>::infinity());
    w.maxValue.assign(layout.sizeC, -std::numeric_limits<double>::infinity());
  }
  // The handle already open serves worker 0.
  pool[0].tif = std::move(tif);
  pool[0].directory = -1; // counting the directories may have moved it

  std::vector<uint8_t> planeRead(planes, 0);
  const uint32_t passes = needsRange(type) ? 2 : 1;
  std::vector<RangeMap> ranges(layout.sizeC);
  std::atomic<size_t> done{ 0 };
  float reported = 0.0f;
  const size_t work = size_t(toRead) * passes;

  for (uint32_t pass = 0; pass < passes; ++pass) {
    const bool findRange = passes == 2 && pass == 0;
    parallelTasks(
      tasks,
      [&](size_t task, unsigned wi) {
        Worker& w = pool[wi];
        const uint32_t begin = uint32_t(task * chunk);
        const uint32_t end = uint32_t(std::min<size_t>(toRead, begin + chunk));
        for (uint32_t i = begin; i < end; ++i) {
          if (s.readErrors.load() > 0) {
            // A damaged file is refused as a whole: no use decoding the rest of it.
            done.fetch_add(1);
            continue;
          }
          const uint64_t p = planeOf(i);
          const uint32_t c = uint32_t(p / layout.sizeZ);
          auto* plane = reinterpret_cast<uint16_t*>(s.buffer + p * s.planeSamples * 2);
          if (selectDirectory(s, w, i)) {
            const size_t X = layout.sizeX;
            if (s.spp > 1) {
              uint16_t* planes[4] = {};
              for (uint32_t j = 0; j < s.spp; ++j) {
                planes[j] = reinterpret_cast<uint16_t*>(s.buffer + (p + uint64_t(j) * layout.sizeZ) *
                                                                     s.planeSamples * 2);
              }
              decodeMultiSample(s, w, planes);
            } else if (findRange) {
              double lo = w.minValue[c], hi = w.maxValue[c];
              forEachPiece(
                s, w, [&](const uint8_t* src, size_t stride, size_t rows, size_t cols, size_t, size_t) {
                  for (size_t r = 0; r < rows; ++r) {
                    for (size_t x = 0; x < cols; ++x) {
                      const double v = readSample(src, r * stride + x, s.type);
                      if (std::isfinite(v)) {
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                      }
                    }
                  }
                });
              w.minValue[c] = lo;
              w.maxValue[c] = hi;
            } else if (passes == 2) {
              const RangeMap& m = ranges[c];
              forEachPiece(
                s, w, [&](const uint8_t* src, size_t stride, size_t rows, size_t cols, size_t x0, size_t y0) {
                  for (size_t r = 0; r < rows; ++r) {
                    uint16_t* out = plane + (y0 + r) * X + x0;
                    for (size_t x = 0; x < cols; ++x) {
                      out[x] = m(readSample(src, r * stride + x, s.type));
                    }
                  }
                });
            } else if (s.tiled) {
              forEachPiece(
                s, w, [&](const uint8_t* src, size_t stride, size_t rows, size_t cols, size_t x0, size_t y0) {
                  for (size_t r = 0; r < rows; ++r) {
                    uint16_t* out = plane + (y0 + r) * X + x0;
                    for (size_t x = 0; x < cols; ++x) {
                      out[x] = toU16Direct(src, r * stride + x, s.type);
                    }
                  }
                });
            } else {
              decodeStripsInPlace(s, w, reinterpret_cast<uint8_t*>(plane));
            }
          }
          if (!findRange && countWhileReading) {
            // Counted while the plane is still in cache; planes left empty count as zeros.
            for (uint32_t j = 0; j < perDirectory; ++j) {
              auto& counts = w.counts[c + j];
              if (counts.empty()) {
                counts.assign(kValueCount, 0);
              }
              Histogram::countValues(
                plane + uint64_t(j) * layout.sizeZ * s.planeSamples, s.planeSamples, counts.data());
              planeRead[p + uint64_t(j) * layout.sizeZ] = 1;
            }
          }
          done.fetch_add(1);
        }
        if (wi == 0 && progress) {
          const float f = std::min(1.0f, float(done.load()) / float(std::max<size_t>(1, work)));
          if (f > reported) {
            reported = f;
            progress(f);
          }
        }
      },
      workers);
    if (findRange) {
      for (uint32_t c = 0; c < layout.sizeC; ++c) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (const Worker& w : pool) {
          lo = std::min(lo, w.minValue[c]);
          hi = std::max(hi, w.maxValue[c]);
        }
        if (!(lo <= hi)) {
          lo = hi = 0.0;
        }
        ranges[c] = RangeMap{ lo, hi };
        LOG_INFO << "Channel " << c << " of TIFF: '" << path << "' holds " << sampleTypeName(type)
                 << " samples; mapped linearly from [" << lo << ", " << hi << "] onto 0-65535";
      }
    }
  }
  if (type.bits == 8 || (type.bits == 16 && type.kind == kSigned)) {
    LOG_INFO << "TIFF: '" << path << "' holds " << sampleTypeName(type) << " samples; converted to uint16"
             << (type.kind == kSigned ? (type.bits == 8 ? " by adding 128" : " by adding 32768")
                                      : " with the same values");
  }
  for (Worker& w : pool) {
    w.tif.reset();
    w.scratch = std::vector<uint8_t>();
  }

  const int readErrors = s.readErrors.load();
  if (readErrors > 0) {
    LOG_ERROR << readErrors << " strips or tiles of TIFF: '" << path
              << "' could not be decoded (truncated or damaged file); not loaded";
    return fail("truncated or damaged file");
  }
  LOG_DEBUG << "TIFF loaded in " << phase.elapsed() << "ms";
  phase.restart();

  // Channel histograms from the per-thread value counts; channels are independent.
  std::vector<std::shared_ptr<const Histogram>> histograms(countWhileReading ? layout.sizeC : 0);
  parallelTasks(histograms.size(), [&](size_t c, unsigned) {
    std::vector<uint64_t> counts(kValueCount, 0);
    for (const Worker& w : pool) {
      const auto& mine = w.counts[c];
      if (!mine.empty()) {
        for (size_t v = 0; v < kValueCount; ++v) {
          counts[v] += mine[v];
        }
      }
    }
    for (uint32_t z = 0; z < layout.sizeZ; ++z) {
      if (!planeRead[uint64_t(c) * layout.sizeZ + z]) {
        counts[0] += s.planeSamples;
      }
    }
    histograms[c] = std::make_shared<const Histogram>(Histogram::fromValueCounts(counts, kHistogramBins));
  });
  pool.clear();

  auto image = std::make_shared<ImageXYZC>(layout.sizeX,
                                           layout.sizeY,
                                           layout.sizeZ,
                                           layout.sizeC,
                                           16,
                                           std::move(buffer),
                                           layout.physicalSizeX,
                                           layout.physicalSizeY,
                                           layout.physicalSizeZ,
                                           std::move(histograms));
  image->setPhysicalSizeUnit(layout.physicalSizeUnit);
  LOG_DEBUG << "ImageXYZC prepared in " << phase.elapsed() << "ms";
  image->setChannelNames(layout.channelNames);
  LOG_DEBUG << "Loaded " << path << " in " << total.elapsed() << "ms";
  if (progress && reported < 1.0f) {
    progress(1.0f);
  }
  if (addToCache) {
    VolumeCache::store(filePath, image);
  }
  return image;
}

void
TiffVolumeReader::setMaxVolumeExtent(uint32_t voxels)
{
  g_maxExtent.store(voxels, std::memory_order_relaxed);
}

uint32_t
TiffVolumeReader::maxVolumeExtent()
{
  return g_maxExtent.load(std::memory_order_relaxed);
}

void
TiffVolumeReader::setMemoryLimit(uint64_t bytes)
{
  g_memoryLimit.store(bytes, std::memory_order_relaxed);
}
