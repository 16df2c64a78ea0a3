#include "renderlib/gl/Gl.h"

#include "app/ServerMode.h"

#include "app/ServerConfig.h"
#include "renderlib/core/Logging.h"
#include "renderlib/core/RenderLib.h"
#include "renderlib/core/MemoryBudget.h"
#include "renderlib/io/LoadPolicy.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "server/StreamServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {
uint64_t
physicalMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return (pages > 0 && pageSize > 0) ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

void
setMemoryBudget(const ServerConfig& config)
{
  const uint64_t bytes =
    config.memoryMib > 0 ? uint64_t(config.memoryMib) << 20 : physicalMemoryBytes() / 4 * 3;
  memorybudget::setLimit(bytes);
  LOG_INFO << "Memory budget for volumes and their GPU copies: " << (bytes >> 20) << " MiB";
}

// Which files clients may load: the configured folders; without them, no limit while only
// this machine can connect, else the working directory and the preloaded files' folders.
void
setDataFolders(const ServerConfig& config, const StreamServer& server)
{
  QStringList folders;
  if (config.hasData) {
    folders = config.data;
  } else if (!server.serverAddress().isLoopback()) {
    folders.append(QDir::currentPath());
    for (const QString& path : config.preload) {
      const QFileInfo info(path);
      if (info.exists() && !folders.contains(info.absolutePath())) {
        folders.append(info.absolutePath());
      }
    }
  } else {
    loadpolicy::unrestrict();
    LOG_INFO << "Volume loads are not limited to data folders (only this machine can connect); files under"
                " /proc, /sys and /dev are never loaded";
    return;
  }
  loadpolicy::restrictTo(folders);
  const QStringList real = loadpolicy::folders();
  LOG_INFO << "Volume loads are limited to the preloaded files and the data folders: "
           << (real.isEmpty() ? std::string("(none)") : logSafe(real.join(", ").toStdString(), 4096));
}
} // namespace

void
startServerMode(const QString& configPath)
{
  const ServerConfig config = readConfig(configPath);
  setMemoryBudget(config);
  // The start-up context is current: its driver's 3-D texture limit bounds every volume.
  if (RenderLib::startupContext() && RenderLib::startupContext()->isCurrent()) {
    GLint max3d = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
    if (max3d > 0) {
      TiffVolumeReader::setMaxVolumeExtent(static_cast<uint32_t>(max3d));
    }
  }

  ServerOptions options;
  // Only the low 16 bits of the configured number name a port.
  options.port = static_cast<quint16>(config.port);
  options.host = config.host;
  options.token = config.token.toUtf8();
  options.insecure = config.insecure;
  options.origins = config.origins;
  options.idleTimeoutS = config.idleTimeoutS;
  auto* server = new StreamServer(options);
  // The server lives until the event loop ends; deleting it then stops the render
  // threads in order instead of leaving them running into process exit.
  QObject::connect(
    QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [server]() { delete server; });
  LOG_INFO << "Created server at working directory:" << logSafe(QDir::currentPath().toStdString(), 4096);
  setDataFolders(config, *server);
  server->setPreloadedFiles(preloadFiles(config.preload));
}
