/*
 * Builds the process-wide Boost.Log logger, switches its console output, escapes text for log
 * lines and limits how many lines a thread may write. The first logger::get() builds one sink that
 * feeds std::clog and, unless standardErrorOnly() was called earlier, logfile.log. Line limits
 * work apart from the sink: a thread activates a LogBudget, and allowRecord() asks it.
 */
#include "renderlib/core/Logging.h"

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace attrs = boost::log::attributes;
namespace expr = boost::log::expressions;

namespace {
using backend_t = sinks::text_ostream_backend;
using sink_t = sinks::synchronous_sink<backend_t>;

// Kept from logger setup for setConsoleLogging(): the backend finds the stream to remove by its
// pointer, so the one that was added must be at hand.
struct ConsoleStream
{
  boost::shared_ptr<sink_t> sink;
  boost::shared_ptr<std::ostream> stream;
};

ConsoleStream&
consoleStream()
{
  static ConsoleStream c;
  return c;
}
std::atomic<bool> g_standardErrorOnly{ false };
} // namespace

void
setConsoleLogging(bool on)
{
  (void)logger::get(); // the sink exists from here on
  ConsoleStream& c = consoleStream();
  if (!c.sink || !c.stream) {
    return;
  }
  auto backend = c.sink->locked_backend();
  if (on) {
    backend->add_stream(c.stream);
  } else {
    backend->remove_stream(c.stream);
  }
}

// Must run before the first logger::get(): the flag is read once, during setup, and a later call
// does not detach the file.
void
logsetup::standardErrorOnly()
{
  g_standardErrorOnly.store(true);
}

// Runs once, on the first logger::get() from any thread.
BOOST_LOG_GLOBAL_LOGGER_INIT(logger, logging::sources::severity_logger_mt<logging::trivial::severity_level>)
{
  logging::sources::severity_logger_mt<logging::trivial::severity_level> lg;
  lg.add_attribute("LineID", attrs::counter<unsigned int>(1, 1));
  lg.add_attribute("TimeStamp", attrs::local_clock());

  auto backend = boost::make_shared<backend_t>();
  // An unopenable file (read-only directory) is a stream in a failed state: records
  // still reach std::clog.
  if (!g_standardErrorOnly.load()) {
    backend->add_stream(boost::make_shared<std::ofstream>("logfile.log", std::ios_base::out));
  }
  // std::clog is not ours to free, hence the deleter that does nothing.
  consoleStream().stream = boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter());
  backend->add_stream(consoleStream().stream);
  backend->auto_flush(true);

  auto sink = boost::make_shared<sink_t>(backend);
  consoleStream().sink = sink;
  sink->set_formatter(
    expr::stream << std::setw(7) << std::setfill('0') << expr::attr<unsigned int>("LineID")
                 << std::setfill(' ') << " | "
                 << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%d, %H:%M:%S.%f")
                 << " [" << logging::trivial::severity << "] - " << expr::smessage);
  sink->set_filter(logging::trivial::severity >= logging::trivial::trace);
  logging::core::get()->add_sink(sink);
  return lg;
}

// maxBytes limits the input kept, so escapes can make the result longer. A newline becomes \x0a,
// and a backslash is doubled so that a literal \x0a in the text cannot pass for an escape. With
// maxBytes 256, a 300-byte text ends in "... (300 bytes)".
std::string
logSafe(std::string_view text, size_t maxBytes)
{
  static const char* hex = "0123456789abcdef";
  const size_t kept = std::min(text.size(), maxBytes);
  std::string out;
  out.reserve(kept + 24);
  for (size_t i = 0; i < kept; ++i) {
    // If char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped.
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x20 || ch == 0x7f) {
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 0xf];
    } else if (ch == '\\') {
      out += "\\\\";
    } else {
      out += char(ch);
    }
  }
  if (kept < text.size()) {
    out += "... (";
    out += std::to_string(text.size());
    out += " bytes)";
  }
  return out;
}

LogBudget::LogBudget(uint32_t perBatch, uint32_t perSecond)
  : m_perBatch(perBatch)
  , m_perSecond(perSecond)
  , m_windowStart(std::chrono::steady_clock::now())
{
}

// Windows are fixed, not sliding: with perSecond 100 and batch room to spare, 100 lines late in
// one window and 100 early in the next all pass. A new window clears only the per-second count;
// the batch count runs on.
bool
LogBudget::allow()
{
  const auto now = std::chrono::steady_clock::now();
  if (now - m_windowStart >= std::chrono::seconds(1)) {
    m_windowStart = now;
    m_windowLines = 0;
  }
  if (m_batchLines >= m_perBatch || m_windowLines >= m_perSecond) {
    ++m_dropped;
    return false;
  }
  ++m_batchLines;
  ++m_windowLines;
  return true;
}

uint64_t
LogBudget::takeDropped()
{
  const uint64_t n = m_dropped;
  m_dropped = 0;
  return n;
}

namespace {
// One pointer per thread, not owned: the budget must stay alive until activate() replaces it.
thread_local LogBudget* t_activeBudget = nullptr;
}

void
logbudget::activate(LogBudget* budget)
{
  t_activeBudget = budget;
}

// Spends a line of the budget when it allows one, so call it once per record. A thread with no
// active budget is not limited.
bool
logbudget::allowRecord()
{
  LogBudget* budget = t_activeBudget;
  return !budget || budget->allow();
}
