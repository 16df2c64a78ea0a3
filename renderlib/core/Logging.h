#pragma once

// The process-wide severity logger. Any thread may log; each record becomes one
// line in "logfile.log" (working directory, replaced at each start) and on std::clog.
//
//   LOG_INFO << "Loaded " << logSafe(path);
//
// Text that comes from a client or from a file goes through logSafe(), so that it can
// neither break a line (forging another record) nor make one line of megabytes.

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

BOOST_LOG_GLOBAL_LOGGER(logger, boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

// Stops (false) or resumes (true) the copy of every record on std::clog; the log file
// keeps every record. For a batch command whose terminal shows its own messages.
void setConsoleLogging(bool on);

// Bytes of one client- or file-supplied string kept in a log line.
inline constexpr size_t kLogTextMaxBytes = 256;

// text with every control byte (below 0x20, and 0x7f) written as \xNN and a backslash
// as \\, cut after maxBytes input bytes; a cut text ends in "... (N bytes)" naming the
// full length. Safe on any bytes, including NUL.
std::string logSafe(std::string_view text, size_t maxBytes = kLogTextMaxBytes);

// Bounds the records one source of work may write: at most perBatch records between two
// beginBatch() calls and at most perSecond records in any one-second window. Records over
// either cap are counted instead of written; takeDropped() hands the count to whoever
// writes the one summary line. One object per client (render thread); used only on the
// thread that installed it.
class LogBudget
{
public:
  LogBudget(uint32_t perBatch, uint32_t perSecond);

  void beginBatch() { m_batchLines = 0; }
  // Whether one more record may be written now; counts it either way.
  bool allow();
  uint64_t takeDropped();

  uint32_t perBatch() const { return m_perBatch; }
  uint32_t perSecond() const { return m_perSecond; }

private:
  uint32_t m_perBatch;
  uint32_t m_perSecond;
  uint32_t m_batchLines = 0;
  uint32_t m_windowLines = 0;
  std::chrono::steady_clock::time_point m_windowStart;
  uint64_t m_dropped = 0;
};

namespace logbudget {
// Records made on this thread while a budget is active count against it (a render thread
// activates its client's budget while a command executes). Null deactivates. Thread-local.
void activate(LogBudget* budget);
// True when no budget is active on this thread or the active one allows one more record.
bool allowRecord();

// Activates a budget for the lifetime of the scope.
class Scope
{
public:
  explicit Scope(LogBudget* budget) { activate(budget); }
  ~Scope() { activate(nullptr); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
} // namespace logbudget

namespace logsetup {
// For command-line tools: called before the first log statement, the logger writes to
// standard error only and never creates or truncates "logfile.log" (a tool run beside a
// live server must not clobber the server's log). No effect once the logger exists.
void standardErrorOnly();
} // namespace logsetup

#define BRIGHTFOLD_LOG(severity)                                                                             \
  if (!::logbudget::allowRecord()) {                                                                         \
  } else                                                                                                     \
    BOOST_LOG_SEV(logger::get(), severity)

#define LOG_TRACE BRIGHTFOLD_LOG(boost::log::trivial::trace)
#define LOG_DEBUG BRIGHTFOLD_LOG(boost::log::trivial::debug)
#define LOG_INFO BRIGHTFOLD_LOG(boost::log::trivial::info)
#define LOG_WARNING BRIGHTFOLD_LOG(boost::log::trivial::warning)
#define LOG_ERROR BRIGHTFOLD_LOG(boost::log::trivial::error)
#define LOG_FATAL BRIGHTFOLD_LOG(boost::log::trivial::fatal)
