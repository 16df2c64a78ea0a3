// The real sink writes "logfile.log" into the working directory of the first log
// call, so this program moves to a fresh directory before anything logs.
#include "renderlib/core/Logging.h"
#include "support/ProcessRunner.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {
// Logs through the real sink, reads the file back and matches its lines against a strict pattern.
// The directory is created on the first call, which the initialiser of kMovedToLogDir makes before
// main, and logLines reads from the same path. The first test expects numbers from 1 and an exact
// line count, so it must run before the other one logs.
QTemporaryDir&
logDir()
{
  static QTemporaryDir dir;
  return dir;
}

const bool kMovedToLogDir = QDir::setCurrent(logDir().path());

QStringList
logLines()
{
  return readLines(logDir().filePath("logfile.log"));
}
} // namespace

TEST(Logging, LinesFromManyThreadsStayWholeAndNumberedOnce)
{
  ASSERT_TRUE(kMovedToLogDir);
  const int threads = 8;
  const int perThread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) {
        // The run of 40 letters is tied to the worker, so text mixed in from another thread breaks
        // the pattern.
        LOG_INFO << "worker " << t << " line " << i << " " << std::string(40, char('a' + t));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  LOG_WARNING << "done";

  // Group 5 takes one letter and \5{39} demands 39 more of the same; groups 4 and 5 stay empty for
  // the "done" line.
  const QRegularExpression line(
    R"(^(\d{7}) \| \d{4}-\d{2}-\d{2}, \d{2}:\d{2}:\d{2}\.\d{6} \[(info|warning)\] - (worker (\d) line \d+ ([a-h])\5{39}|done)$)");
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), threads * perThread + 1);
  std::set<int> numbers;
  for (const QString& l : lines) {
    const auto m = line.match(l);
    ASSERT_TRUE(m.hasMatch()) << l.toStdString();
    if (!m.captured(4).isEmpty()) {
      EXPECT_EQ(m.captured(5).at(0).toLatin1() - 'a', m.captured(4).toInt()) << l.toStdString();
    }
    numbers.insert(m.captured(1).toInt());
  }
  // Unique and gap-free from 1, whatever order the threads wrote them in.
  EXPECT_EQ(numbers.size(), lines.size());
  EXPECT_EQ(*numbers.begin(), 1);
  // 1601 distinct numbers with lowest 1 and highest 1601 leave no room for a gap.
  EXPECT_EQ(*numbers.rbegin(), lines.size());
  EXPECT_TRUE(lines.last().endsWith("[warning] - done"));
}

TEST(Logging, SeverityNamesAndPiecesWithoutSeparators)
{
  LOG_ERROR << "an error";
  LOG_DEBUG << "a debug line " << 1.5 << " " << true;
  const QStringList lines = logLines();
  // The file may already hold the other test's lines, so only the last two are examined.
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith("[error] - an error"));
  EXPECT_TRUE(lines[lines.size() - 1].endsWith("[debug] - a debug line 1.5 true"));
}
