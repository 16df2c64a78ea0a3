#include "renderlib/core/Parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

unsigned
workerCount()
{
  // The CPUs this process may run on (taskset, container limits), not all of the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) {
      return unsigned(n);
    }
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1u : n;
}

void
parallelTasks(size_t taskCount,
              const std::function<void(size_t task, unsigned worker)>& body,
              unsigned workers)
{
  if (taskCount == 0) {
    return;
  }
  if (workers == 0) {
    workers = workerCount();
  }
  workers = static_cast<unsigned>(std::min<size_t>(workers, taskCount));
  std::atomic<size_t> next{ 0 };
  auto run = [&](unsigned worker) {
    for (size_t t = next.fetch_add(1); t < taskCount; t = next.fetch_add(1)) {
      body(t, worker);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      // Out of threads: the ones already started (and this one) do all the tasks.
      break;
    }
  }
  run(0);
  for (auto& t : threads) {
    t.join();
  }
}
