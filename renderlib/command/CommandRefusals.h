#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// One command of a batch that was refused: its client name (LOAD_OME_TIF), its index
// in the batch, why, and for volume loads the path it was given.
struct CommandRefusal
{
  QString command;
  int index = -1;
  QString reason;
  QString path;
  bool hasPath = false;
};

// The refusals of one batch, gathered while it executes and answered once, as one JSON
// text message before the batch's frame:
//   {"errors": [{"command": "LOAD_OME_TIF", "index": 0, "reason": "no such file", "path": "..."}]}
// Owned by the ExecutionContext of one batch; used only on the render thread that
// executes it. Keeps at most kMaxEntries entries so that a batch of a million bad
// commands cannot grow the reply without bound; the rest are only counted.
class CommandRefusals
{
public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kMaxPathBytes = 4096;

  // The executor names the index of the command it is about to execute.
  void beginCommand(int index) { m_index = index; }
  // commandClass is a class name of the command table (SetResolutionCommand); the reply
  // names the command by its client name. Unknown names are passed on as given.
  void add(const char* commandClass, const std::string& reason);
  void addWithPath(const char* commandClass, const std::string& reason, const std::string& path);

  bool empty() const { return m_entries.empty() && m_omitted == 0; }
  const std::vector<CommandRefusal>& entries() const { return m_entries; }
  // Refusals beyond kMaxEntries; the reply carries their number as "omitted".
  size_t omitted() const { return m_omitted; }
  // The reply text (compact JSON); empty when nothing was refused.
  QString toJson() const;
  void clear();

private:
  CommandRefusal* push(const char* commandClass, const std::string& reason);

  int m_index = -1;
  std::vector<CommandRefusal> m_entries;
  size_t m_omitted = 0;
};
