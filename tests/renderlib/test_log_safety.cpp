// Client and file text in the log: escaped, cut, and bounded per source of work.
#include "renderlib/core/Logging.h"
#include "renderlib/core/MemoryBudget.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks how logSafe renders hostile text, then drives the log and memory budgets to their limits
// and compares what passes with what is refused. In the log tests a LogBudget takes effect through
// a logbudget::Scope, which charges lines logged on its own thread while it lives, and LogCapture
// shows which of them came out. The memory limit is shared by all threads, so its test sets it
// first and puts it back to 0 at the end.
struct SafeCase
{
  const char* name;
  std::string in;
  size_t max;
  std::string out;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void
PrintTo(const SafeCase& c, std::ostream* os)
{
  *os << c.name;
}

class LogSafeTable : public ::testing::TestWithParam<SafeCase>
{};

TEST_P(LogSafeTable, EscapesAndCuts)
{
  const SafeCase& c = GetParam();
  EXPECT_EQ(logSafe(c.in, c.max), c.out);
}

// The NUL case passes its length, 5, because a plain literal would end at the NUL. Doubling
// backslashes keeps a typed \x0a distinct from an escaped newline.
const SafeCase kSafeCases[] = {
  { "Plain", "cells.ome.tif", 256, "cells.ome.tif" },
  { "Utf8Kept", "z\xc3\xa9ro", 256, "z\xc3\xa9ro" },
  { "NulAndNewline", std::string("a\0b\nc", 5), 256, "a\\x00b\\x0ac" },
  { "EscapeSequence", "\x1b[2J", 256, "\\x1b[2J" },
  { "Delete", "a\x7f", 256, "a\\x7f" },
  { "BackslashDoubled", "a\\x0a", 256, "a\\\\x0a" },
  { "CutWithLength", std::string(1000, 'x'), 4, "xxxx... (1000 bytes)" },
  { "ExactlyAtLimit", "abcd", 4, "abcd" },
  { "Empty", "", 256, "" },
};

INSTANTIATE_TEST_SUITE_P(Cases, LogSafeTable, ::testing::ValuesIn(kSafeCases), [](const auto& info) {
  return std::string(info.param.name);
});

TEST(LogSafe, HugeInputGivesAShortLine)
{
  const std::string huge(16 * 1024 * 1024, '\n');
  const std::string out = logSafe(huge);
  // A newline grows to the four characters \x0a, hence the factor 4; the 32 leaves room for the
  // 20-character length note.
  EXPECT_LT(out.size(), 4 * kLogTextMaxBytes + 32);
  EXPECT_NE(out.find("(16777216 bytes)"), std::string::npos);
}

TEST(LogBudget, CapsPerBatchAndCountsTheRest)
{
  LogCapture log;
  LogBudget budget(3, 1000);
  for (int batch = 0; batch < 2; ++batch) {
    // Renews the allowance of three lines; without it the second batch would log nothing.
    budget.beginBatch();
    logbudget::Scope scope(&budget);
    for (int i = 0; i < 10; ++i) {
      LOG_DEBUG << "line " << batch << " " << i;
    }
  }
  LOG_INFO << "outside any budget";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{ "debug: line 0 0",
                                       "debug: line 0 1",
                                       "debug: line 0 2",
                                       "debug: line 1 0",
                                       "debug: line 1 1",
                                       "debug: line 1 2",
                                       "info: outside any budget" }));
  // Two batches of ten lines with three let through each leave 2 * 7 = 14; reading the count also
  // resets it.
  EXPECT_EQ(budget.takeDropped(), 14u);
  EXPECT_EQ(budget.takeDropped(), 0u);
}

TEST(LogBudget, CapsPerSecondAcrossBatches)
{
  LogCapture log;
  // The batch cap of 100 is out of reach, so the 5 per second decides: of 4 * 2 = 8 lines, 3 are
  // dropped.
  LogBudget budget(100, 5);
  for (int batch = 0; batch < 4; ++batch) {
    budget.beginBatch();
    logbudget::Scope scope(&budget);
    LOG_WARNING << "w" << batch;
    LOG_WARNING << "w" << batch;
  }
  EXPECT_EQ(log.lines().size(), 5u);
  EXPECT_EQ(budget.takeDropped(), 3u);
}

TEST(LogBudget, IsPerThread)
{
  LogCapture log;
  LogBudget budget(1, 1);
  logbudget::Scope scope(&budget);
  LOG_INFO << "counted";
  LOG_INFO << "dropped";
  std::thread other([] { LOG_INFO << "another thread"; });
  other.join();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{ "info: counted", "info: another thread" }));
}

TEST(MemoryBudget, ReservationsAreAtomicAndReleasedWithTheirHold)
{
  memorybudget::setLimit(1000);
  const uint64_t before = memorybudget::used();
  {
    memorybudget::Hold a = memorybudget::reserve(600);
    ASSERT_TRUE(a);
    EXPECT_FALSE(memorybudget::fits(401));
    EXPECT_TRUE(memorybudget::fits(400));
    EXPECT_FALSE(memorybudget::reserve(401));
    // Added to the 600 in use, this would wrap round to 599 and seem to fit.
    EXPECT_FALSE(memorybudget::reserve(UINT64_MAX));
    memorybudget::Hold copy = a;
    a.reset();
    EXPECT_EQ(memorybudget::used(), before + 600) << "a copy of the hold still holds";
  }
  EXPECT_EQ(memorybudget::used(), before);

  // Many threads racing for the last bytes: never more than the limit is granted.
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own element without a lock or a reallocation.
  std::vector<memorybudget::Hold> holds(16);
  for (size_t i = 0; i < holds.size(); ++i) {
    threads.emplace_back([&holds, i] { holds[i] = memorybudget::reserve(100); });
  }
  for (auto& t : threads) {
    t.join();
  }
  size_t granted = 0;
  for (const auto& h : holds) {
    granted += h ? 1 : 0;
  }
  // 1000 / 100 = 10; the holds stay alive until counted, as a released one could let another
  // thread in.
  EXPECT_EQ(granted, 10u);
  holds.clear();
  memorybudget::setLimit(0);
  EXPECT_TRUE(memorybudget::reserve(UINT64_MAX / 2));
}

} // namespace
