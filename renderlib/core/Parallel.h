#pragma once

#include <cstddef>
#include <functional>

// Marks per-sample loops over whole volumes: fuzzing builds leave them without coverage
// instrumentation, which otherwise makes one large (valid) plane take seconds.
#if defined(__clang__)
#define BRIGHTFOLD_SAMPLE_LOOP __attribute__((no_sanitize("coverage")))
#else
#define BRIGHTFOLD_SAMPLE_LOOP
#endif

// Number of worker threads used for data-parallel work on volumes (at least 1).
unsigned workerCount();

// Runs body(task, worker) for every task in [0, taskCount) on up to `workers` threads
// (0 = workerCount()), the calling thread being one of them; returns when all are done.
// Tasks are handed out in increasing order as threads become free. `worker` is in
// [0, number of threads used) and identifies the thread, so per-thread scratch can be indexed
// without locks.
void parallelTasks(size_t taskCount,
                   const std::function<void(size_t task, unsigned worker)>& body,
                   unsigned workers = 0);
