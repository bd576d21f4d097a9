#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one list's tasks saw: each index's runs and the workers that ran them,
// on the heap and freed when the list returns, so that a helper touching an
// old list is a use after free under the sanitizers and a wrong count here.
struct ListRecord {
  explicit ListRecord(size_t count) : runs(count) {}
  std::vector<std::atomic<int>> runs;
  std::mutex lock;
  std::set<int> workers;
};

// Runs `lists` short lists of 1 to 5 tasks, each on 1 to all threads, and
// checks that every index ran once, on no more workers than asked, and that no
// worker number ran two tasks at once. Every so often the caller pauses long
// enough for the helpers to fall asleep, so that the next lists start while
// helpers are still waking up for lists that are already done.
void runShortLists(WorkerPool& pool, int lists, int pauseEvery) {
  std::vector<std::atomic<int>> busy(static_cast<size_t>(pool.size()));
  for (int n = 0; n < lists; ++n) {
    const size_t count = 1 + static_cast<size_t>(n % 5);
    const int threads = 1 + n % pool.size();
    auto record = std::make_unique<ListRecord>(count);
    pool.run(
        count,
        [&, list = record.get()](size_t i, int worker) {
          ASSERT_LT(i, list->runs.size());
          ASSERT_GE(worker, 0);
          ASSERT_LT(worker, pool.size());
          EXPECT_EQ(busy[static_cast<size_t>(worker)].fetch_add(1), 0) << "worker " << worker << " ran two at once";
          list->runs[i].fetch_add(1);
          {
            std::lock_guard<std::mutex> held(list->lock);
            list->workers.insert(worker);
          }
          busy[static_cast<size_t>(worker)].fetch_sub(1);
        },
        threads);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(record->runs[i].load(), 1) << "list " << n << " task " << i;
    ASSERT_LE(record->workers.size(), static_cast<size_t>(threads)) << "list " << n;
    record.reset();
    if (pauseEvery > 0 && n % pauseEvery == pauseEvery - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

TEST(WorkerPool, ManyShortListsWithLateHelpersRunEachTaskOnceOnItsOwnList) {
  for (int threads : {2, 4, 8}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.size(), threads);
    runShortLists(pool, 20000, 0);  // helpers spinning, lists back to back
    runShortLists(pool, 2000, 7);   // helpers falling asleep between bursts
    runShortLists(pool, 200, 1);    // every list wakes sleeping helpers
  }
}

// The caller returns once every task has finished, whoever ran it: what the
// tasks wrote is there to read, on lists long enough for the helpers to join.
TEST(WorkerPool, WhatTheTasksWroteIsThereWhenRunReturns) {
  WorkerPool pool(6);
  for (int n = 0; n < 2000; ++n) {
    const size_t count = 1 + static_cast<size_t>(n % 64);
    std::vector<uint64_t> out(count, 0);
    pool.run(count, [&](size_t i, int) {
      uint64_t x = i + 1;
      for (int k = 0; k < 200; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
      out[i] = x | 1;
    });
    for (size_t i = 0; i < count; ++i) ASSERT_NE(out[i], 0u) << "list " << n << " task " << i;
  }
}

// Touching a fresh buffer's pages reaches every page of it and nothing past
// its end (the sanitizers watch the bytes beyond), whatever its length and
// alignment, on one thread or many; the buffer is usable afterwards.
TEST(WorkerPool, TouchPagesReachesTheWholeBufferAndNoFurther) {
  for (int threads : {1, 4}) {
    WorkerPool pool(threads);
    for (size_t bytes : {size_t{1}, size_t{4095}, size_t{4097}, (size_t{2} << 20) + 5, (size_t{5} << 20) + 4096 * 3}) {
      std::string storage(bytes + 1, '-');
      touchPages(pool, &storage[1], bytes);  // not page-aligned
      storage.replace(1, bytes, bytes, 'x');
      EXPECT_EQ(storage.find_first_not_of('x', 1), std::string::npos);
    }
    touchPages(pool, nullptr, 0);
  }
}

}  // namespace
