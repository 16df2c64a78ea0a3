#include "app/ServerConfig.h"

#include "renderlib/core/Logging.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "renderlib/core/RenderLib.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
constexpr int32_t kDefaultPort = 1235;
}

ServerConfig
readConfig(const QString& path)
{
  ServerConfig config;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG_INFO << "No server config file found openable at " << path.toStdString() << " . Using defaults.";
    return config;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (doc.isNull()) {
    LOG_INFO << "Invalid server config file format. Make sure it is json.";
    return config;
  }
  // A top-level array gives an empty object, hence the defaults, silently.
  const QJsonObject root = doc.object();
  if (root.contains("port")) {
    // toInt falls back for strings and for numbers that are not whole.
    config.port = root.value("port").toInt(kDefaultPort);
  }
  if (root.contains("preload") && root.value("preload").isArray()) {
    config.preload.clear();
    for (const QJsonValue& entry : root.value("preload").toArray()) {
      config.preload.append(entry.toString());
    }
  }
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
    RenderLib::imageAllocGPU(image, true);
    loaded.append(info.absoluteFilePath());
  }
  return loaded;
}
