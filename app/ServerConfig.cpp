#include "app/ServerConfig.h"

#include "renderlib/core/Logging.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/core/RenderLib.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {
constexpr int32_t kDefaultPort = 1235;
}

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
        config.preload.append(entry.toString());
      }
    } else {
      LOG_WARNING << "Server config file " << name
                  << ": \"preload\" is not an array of paths; nothing preloaded.";
    }
  }
  return config;
}

void
preloadFiles(const QStringList& paths)
{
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
    RenderLib::imageAllocGPU(image, true);
  }
}
