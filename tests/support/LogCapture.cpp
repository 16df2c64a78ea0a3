/*
 * Adds a second sink to the global Boost.Log core that writes into a string stream, which the
 * query methods read back as lines. Construction registers the sink and destruction removes it, so
 * captures can follow one another.
 */
#include "support/LogCapture.h"

#include "renderlib/core/Logging.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/make_shared.hpp>

LogCapture::LogCapture()
  : m_stream(boost::make_shared<std::ostringstream>())
{
  logger::get(); // the program's sink exists first, as in the real process
  auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
  backend->add_stream(m_stream);
  m_sink = boost::make_shared<Sink>(backend);
  namespace expr = boost::log::expressions;
  m_sink->set_formatter(expr::stream << boost::log::trivial::severity << ": " << expr::smessage);
  boost::log::core::get()->add_sink(m_sink);
}

LogCapture::~LogCapture()
{
  // The core shares ownership of the sink and would go on feeding it without this.
  boost::log::core::get()->remove_sink(m_sink);
}

std::vector<std::string>
LogCapture::lines() const
{
  // Pushes pending output into the stream before it is read.
  m_sink->flush();
  std::vector<std::string> out;
  std::istringstream in(m_stream->str());
  std::string line;
  while (std::getline(in, line)) {
    out.push_back(line);
  }
  return out;
}

bool
LogCapture::contains(const std::string& text) const
{
  // Lines are searched singly, so text spanning a line break does not match.
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void
LogCapture::clear()
{
  m_sink->flush();
  m_stream->str("");
}
