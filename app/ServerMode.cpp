#include "app/ServerMode.h"

#include "renderlib/Logging.h"

#include <QDir>

void
startServerMode(const QString& /*configPath*/)
{
  LOG_INFO << "Created server at working directory:" << QDir::currentPath().toStdString();
}
