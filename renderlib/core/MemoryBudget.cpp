/*
 * Keeps one atomic total of reserved bytes: reserve() adds to it, and the deleter of the returned
 * hold subtracts the same amount.
 */
#include "renderlib/core/MemoryBudget.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_limit{ 0 };
std::atomic<uint64_t> g_used{ 0 };
} // namespace

void
memorybudget::setLimit(uint64_t bytes)
{
  g_limit.store(bytes);
}

uint64_t
memorybudget::limit()
{
  return g_limit.load();
}

uint64_t
memorybudget::used()
{
  return g_used.load();
}

bool
memorybudget::fits(uint64_t bytes)
{
  const uint64_t cap = g_limit.load();
  const uint64_t now = g_used.load();
  return cap == 0 || (bytes <= cap && now <= cap - bytes);
}

memorybudget::Hold
memorybudget::reserve(uint64_t bytes)
{
  const uint64_t cap = g_limit.load();
  uint64_t now = g_used.load();
  do {
    // Subtracting keeps the test from overflowing: with cap 100 and now 70, 30 bytes pass and 31
    // are refused. A failed exchange reloads now, so the test runs again on the fresh total.
    if (cap != 0 && (bytes > cap || now > cap - bytes)) {
      return nullptr;
    }
  } while (!g_used.compare_exchange_weak(now, now + bytes));
  // The deleter gives the bytes back; the pointer itself is never dereferenced.
  static char token;
  return Hold(static_cast<void*>(&token), [bytes](void*) { g_used.fetch_sub(bytes); });
}
