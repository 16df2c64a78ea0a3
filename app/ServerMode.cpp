#include "app/ServerMode.h"

#include "app/ServerConfig.h"
#include "renderlib/core/Logging.h"
#include "server/StreamServer.h"

#include <QCoreApplication>
#include <QDir>

void
startServerMode(const QString& configPath)
{
  const ServerConfig config = readConfig(configPath);
  // Only the low 16 bits of the configured number name a port.
  auto* server = new StreamServer(static_cast<quint16>(config.port));
  // The server lives until the event loop ends; deleting it then stops the render
  // threads in order instead of leaving them running into process exit.
  QObject::connect(
    QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [server]() { delete server; });
  LOG_INFO << "Created server at working directory:" << QDir::currentPath().toStdString();
  server->setPreloadedFiles(preloadFiles(config.preload));
}
