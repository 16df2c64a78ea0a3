/*
 * Decides whether a path may be loaded, using process-wide lists guarded by one mutex.
 * restrictTo() and allowFile() store canonical paths, and refusal() resolves its path the same way
 * before comparing text; an empty answer means allowed.
 */
#include "renderlib/io/LoadPolicy.h"

#include "renderlib/core/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_mutex;
bool g_restricted = false;
QStringList g_folders;
QStringList g_files;

bool
inside(const QString& path, const QString& folder)
{
  // The added slash keeps siblings out: for /data, /data/a.tif is inside but /database/a.tif is
  // not.
  return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

bool
systemPath(const QString& path)
{
  for (const char* root : { "/proc", "/sys", "/dev" }) {
    if (inside(path, QString::fromLatin1(root))) {
      return true;
    }
  }
  return false;
}
} // namespace

void
loadpolicy::restrictTo(const QStringList& folders)
{
  QStringList real;
  for (const QString& folder : folders) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
      LOG_WARNING << "Data folder " << logSafe(folder.toStdString()) << " is not a folder; skipped";
      continue;
    }
    if (!real.contains(canonical)) {
      real.append(canonical);
    }
  }
  // Paths are resolved before locking, so no file system access holds up other threads. The
  // restriction is switched on even when no folder was accepted; then only files given to
  // allowFile() pass.
  QMutexLocker lock(&g_mutex);
  g_restricted = true;
  g_folders = real;
}

void
loadpolicy::allowFile(const QString& path)
{
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // The canonical path is empty when the file does not exist, so it must exist when allowed.
  if (canonical.isEmpty()) {
    return;
  }
  QMutexLocker lock(&g_mutex);
  if (!g_files.contains(canonical)) {
    g_files.append(canonical);
  }
}

void
loadpolicy::unrestrict()
{
  QMutexLocker lock(&g_mutex);
  g_restricted = false;
  g_folders.clear();
  g_files.clear();
}

bool
loadpolicy::restricted()
{
  QMutexLocker lock(&g_mutex);
  return g_restricted;
}

QStringList
loadpolicy::folders()
{
  QMutexLocker lock(&g_mutex);
  return g_folders;
}

std::string
loadpolicy::refusal(const std::string& path)
{
  // The conversion below stops at the first NUL, so the checks would see a shorter path than the
  // string holds.
  if (path.find('\0') != std::string::npos) {
    return "the path contains a NUL byte";
  }
  const QString given = QString::fromUtf8(path.c_str());
  const QFileInfo info(given);
  // The real path when the file exists (symlinks and ".." resolved), else the spelled one
  // made absolute and clean.
  const QString canonical = info.canonicalFilePath();
  const QString spelled = QDir::cleanPath(info.absoluteFilePath());
  const QString real = canonical.isEmpty() ? spelled : canonical;
  // Both forms are tested, as a link elsewhere may lead into these folders and a link inside them
  // may lead out. This comes before the lists, so neither allowFile() nor unrestrict() lifts it.
  if (systemPath(spelled) || systemPath(real)) {
    return "files under /proc, /sys and /dev are never loaded";
  }
  QMutexLocker lock(&g_mutex);
  if (!g_restricted || g_files.contains(real)) {
    return std::string();
  }
  for (const QString& folder : g_folders) {
    if (inside(real, folder)) {
      return std::string();
    }
  }
  return "outside the server's data folders";
}
