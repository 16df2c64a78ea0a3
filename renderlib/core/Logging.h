#pragma once

// The process-wide severity logger. Any thread may log; each record becomes one
// line in "logfile.log" (working directory, replaced at each start) and on std::clog.
//
//   LOG_INFO << "Loaded " << path;

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>

BOOST_LOG_GLOBAL_LOGGER(logger, boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

// Stops (false) or resumes (true) the copy of every record on std::clog; the log file
// keeps every record. For a batch command whose terminal shows its own messages.
void setConsoleLogging(bool on);

#define LOG_TRACE BOOST_LOG_SEV(logger::get(), boost::log::trivial::trace)
#define LOG_DEBUG BOOST_LOG_SEV(logger::get(), boost::log::trivial::debug)
#define LOG_INFO BOOST_LOG_SEV(logger::get(), boost::log::trivial::info)
#define LOG_WARNING BOOST_LOG_SEV(logger::get(), boost::log::trivial::warning)
#define LOG_ERROR BOOST_LOG_SEV(logger::get(), boost::log::trivial::error)
#define LOG_FATAL BOOST_LOG_SEV(logger::get(), boost::log::trivial::fatal)
