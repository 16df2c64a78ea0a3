/*
 * Turns the server's JSON configuration into a ServerConfig and loads the volumes it lists ahead
 * of time. readConfig starts from the struct's defaults and overwrites a field only when its key
 * is present, so one bad value costs a log line and not the whole configuration. The caller passes
 * the resulting preload list to preloadFiles, which reads, caches and uploads each volume. The
 * memory limit has to be set between the two calls, because preloadFiles reserves GPU memory
 * against it.
 */
#include "app/ServerConfig.h"

#include "renderlib/core/Logging.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/core/MemoryBudget.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/io/LoadPolicy.h"
#include "renderlib/volume/ImageXYZC.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {
// Repeats the initial value of ServerConfig::port. The early returns in readConfig use the
// struct's value while the log text and the "port" fallback use this one, so change both together.
constexpr int32_t kDefaultPort = 1235;

void
ignored(const char* key, const char* wanted)
{
  LOG_WARNING << "Server config: \"" << key << "\" must be " << wanted << "; ignored";
}

// Drops entries that are not strings and keeps the rest in order: ["a", 5, "b"] gives a and b with
// one warning. A value that is not a list gives an empty result.
QStringList
stringList(const QJsonObject& root, const char* key)
{
  QStringList out;
  const QJsonValue value = root.value(key);
  if (!value.isArray()) {
    ignored(key, "a list of texts");
    return out;
  }
  for (const QJsonValue& entry : value.toArray()) {
    if (entry.isString()) {
      out.append(entry.toString());
    } else {
      ignored(key, "a list of texts (an entry)");
    }
  }
  return out;
}

// The keys that decide who may connect, which files may be opened and how much memory
// volumes may take. A value of the wrong type is ignored with a warning, leaving the
// default (which is always the safer choice).
void
readSafetyKeys(const QJsonObject& root, ServerConfig& config)
{
  if (root.contains("host")) {
    if (root.value("host").isString()) {
      config.host = root.value("host").toString();
    } else {
      ignored("host", "a text");
    }
  }
  if (root.contains("token")) {
    if (root.value("token").isString()) {
      config.token = root.value("token").toString();
    } else {
      ignored("token", "a text");
    }
  }
  if (root.contains("insecure")) {
    if (root.value("insecure").isBool()) {
      config.insecure = root.value("insecure").toBool();
    } else {
      ignored("insecure", "true or false");
    }
  }
  if (root.contains("origins")) {
    config.origins = stringList(root, "origins");
  }
  if (root.contains("data")) {
    // Tells an empty list from an absent key: "data": [] sets hasData with no folders, which
    // limits loads, while without the key the caller picks the folders itself.
    config.hasData = root.value("data").isArray();
    config.data = stringList(root, "data");
  }
  if (root.contains("idle_timeout_s")) {
    // A value that is not a number becomes -1 and fails the range test. That test comes before the
    // cast, so int(v) cannot overflow; 2.5 then fails because int(2.5) is 2.
    const double v = root.value("idle_timeout_s").toDouble(-1.0);
    if (v >= 0.0 && v <= 7 * 24 * 3600.0 && v == double(int(v))) {
      config.idleTimeoutS = int(v);
    } else {
      ignored("idle_timeout_s", "a whole number of seconds from 0 to 604800");
    }
  }
  if (root.contains("memory_mib")) {
    const double v = root.value("memory_mib").toDouble(-1.0);
    // The upper bound of 2^40 MiB keeps the later conversion to bytes, a shift by 20, at 2^60 at
    // most, which fits in 64 bits.
    if (v >= 1.0 && v <= double(1ll << 40) && v == double(int64_t(v))) {
      config.memoryMib = int64_t(v);
    } else {
      ignored("memory_mib", "a whole number of MiB above 0");
    }
  }
}
} // namespace

ServerConfig
readConfig(const QString& path)
{
  ServerConfig config;
  const std::string name = path.toStdString();
  const std::string defaults =
    " Using defaults: port " + std::to_string(kDefaultPort) + ", nothing preloaded.";
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG_WARNING << "No server config file found openable at " << name << " ." << defaults;
    return config;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  // A syntax error leaves the document null; valid JSON with another root, such as a list, gets
  // past this and is caught by the isObject test.
  if (doc.isNull()) {
    LOG_WARNING << "Invalid server config file format. Make sure it is json. " << name << ": "
                << error.errorString().toStdString() << " at byte " << error.offset << "." << defaults;
    return config;
  }
  if (!doc.isObject()) {
    LOG_WARNING << "Server config file " << name << " is not a JSON object." << defaults;
    return config;
  }
  const QJsonObject root = doc.object();
  if (root.contains("port")) {
    // toInt falls back for strings and for numbers that are not whole.
    config.port = root.value("port").toInt(kDefaultPort);
    // Detects that the fallback was taken: 80.5 became 1235, which differs from 80.5, so it is
    // logged. A configured 1235 compares equal and stays silent.
    const QJsonValue port = root.value("port");
    if (!port.isDouble() || double(config.port) != port.toDouble()) {
      LOG_WARNING << "Server config file " << name << ": \"port\" is not a whole number; using port "
                  << kDefaultPort << ".";
    }
  }
  if (root.contains("preload")) {
    if (root.value("preload").isArray()) {
      config.preload.clear();
      for (const QJsonValue& entry : root.value("preload").toArray()) {
        // Unlike in stringList, an entry that is not a string is kept, as an empty path.
        config.preload.append(entry.toString());
      }
    } else {
      LOG_WARNING << "Server config file " << name
                  << ": \"preload\" is not an array of paths; nothing preloaded.";
    }
  }
  readSafetyKeys(root, config);
  return config;
}

QStringList
preloadFiles(const QStringList& paths)
{
  QStringList loaded;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.exists()) {
      LOG_INFO << "Could not load " << path.toStdString();
      continue;
    }
    // Cached under the absolute path: a client asking for exactly that path is served
    // from memory, a relative spelling misses the cache and reads the file again.
    const std::shared_ptr<ImageXYZC> image =
      TiffVolumeReader::loadVolume(info.absoluteFilePath().toStdString(), true);
    if (!image) {
      continue;
    }
    // Runs before the budget check, so a volume too large for the GPU reservation is still a file
    // clients may load, although it is missing from the returned list.
    loadpolicy::allowFile(info.absoluteFilePath());
    // The cached GPU copy counts against the memory budget until shutdown.
    memorybudget::Hold gpuCopy = memorybudget::reserve(uint64_t(image->sizeX()) * image->sizeY() *
                                                       image->sizeZ() * memorybudget::kGpuBytesPerVoxel);
    if (!gpuCopy) {
      LOG_WARNING << "Preloaded " << logSafe(path.toStdString())
                  << " is not uploaded: its GPU copy would exceed the memory budget";
      continue;
    }
    // Ties the reservation to the image's lifetime. Left in the local variable, it would end with
    // this loop pass while the GPU copy stayed.
    image->keepWhileAlive(std::move(gpuCopy));
    RenderLib::imageAllocGPU(image, true);
    loaded.append(info.absoluteFilePath());
  }
  return loaded;
}
