/*
 * Gathers the refusals of a batch and renders them as one JSON object. add() and addWithPath()
 * both go through push(), which stamps the entry with the current m_index, so the index must be
 * set before the command runs. clear() readies the object for another batch.
 */
#include "renderlib/command/CommandRefusals.h"

#include "renderlib/command/CommandSet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

namespace {
QString
clientName(const char* commandClass)
{
  for (const CommandInfo& info : kCommandSet) {
    if (std::strcmp(info.className, commandClass) == 0) {
      return QString::fromLatin1(info.clientName);
    }
  }
  // A class missing from the table is reported under its class name.
  return QString::fromUtf8(commandClass);
}
} // namespace

CommandRefusal*
CommandRefusals::push(const char* commandClass, const std::string& reason)
{
  // Caps the size of the reply: further refusals are only counted, and null tells addWithPath()
  // that there is no entry to fill.
  if (m_entries.size() >= kMaxEntries) {
    ++m_omitted;
    return nullptr;
  }
  CommandRefusal r;
  r.command = clientName(commandClass);
  r.index = m_index;
  r.reason = QString::fromStdString(reason);
  m_entries.push_back(std::move(r));
  // Valid only until the next push, which may move the entries.
  return &m_entries.back();
}

void
CommandRefusals::add(const char* commandClass, const std::string& reason)
{
  push(commandClass, reason);
}

void
CommandRefusals::addWithPath(const char* commandClass, const std::string& reason, const std::string& path)
{
  if (CommandRefusal* r = push(commandClass, reason)) {
    // Protocol strings are raw bytes (invalid UTF-8 becomes replacement characters); a
    // path longer than any file system allows is cut.
    r->path = QString::fromUtf8(path.data(), int(std::min<size_t>(path.size(), kMaxPathBytes)));
    r->hasPath = true;
  }
}

QString
CommandRefusals::toJson() const
{
  if (empty()) {
    return QString();
  }
  QJsonArray errors;
  for (const CommandRefusal& r : m_entries) {
    QJsonObject e;
    e["command"] = r.command;
    e["index"] = r.index;
    e["reason"] = r.reason;
    // Tests the flag, not the text, so an empty path is still sent.
    if (r.hasPath) {
      e["path"] = r.path;
    }
    errors.append(e);
  }
  QJsonObject reply;
  reply["errors"] = errors;
  if (m_omitted > 0) {
    reply["omitted"] = qint64(m_omitted);
  }
  return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

void
CommandRefusals::clear()
{
  m_index = -1;
  m_entries.clear();
  m_omitted = 0;
}
