#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Which files a client's volume load may open. Set once at server start-up, before
// clients connect; read by render threads (guarded, any thread).
//
// Whatever the setting, a path with a NUL byte and anything under /proc, /sys or /dev
// (after resolving symlinks and "..") is refused: such a read can block a render thread
// for ever or expose the machine. With data folders set, the real path must lie inside
// one of them or be one of the allowed (preloaded) files.
namespace loadpolicy {

// Restricts loads to these folders (resolved to their real paths; folders that do not
// exist are skipped with a warning).
void restrictTo(const QStringList& folders);
// A file that may be loaded even outside the folders.
void allowFile(const QString& path);
// Back to no folder restriction (the fixed refusals stay).
void unrestrict();
bool restricted();
// The real folders loads are limited to.
QStringList folders();

// Empty when path may be opened, otherwise the reason for the refusal. A path inside the
// folders that does not exist is not refused here (the caller reports it as missing);
// one outside them is refused without saying whether it exists.
std::string refusal(const std::string& path);

} // namespace loadpolicy
