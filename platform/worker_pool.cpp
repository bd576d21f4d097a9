#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

#include "platform/signals.h"

namespace {

// How long a helper keeps looking for the next list before it sleeps: the
// passes of one epoch follow each other closely, and a futex round trip costs
// more than the gap between them.
constexpr int spinRounds = 2000;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Claims and runs tasks of the current list until none is left.
void drain(WorkerPool& pool, const std::function<void(size_t, int)>& task, size_t count, int worker) {
  for (;;) {
    const size_t index = pool.nextTask.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return;
    task(index, worker);
  }
}

void helperLoop(WorkerPool& pool, WorkerHelper& self, int index) {
  // Lists are numbered from 1, and none can start before the pool is made: a
  // helper that starts late still sees the first one.
  uint64_t seen = 0;
  for (;;) {
    uint64_t now = 0;
    auto changed = [&] {
      now = pool.list.load(std::memory_order_acquire);
      return (now >> 32) != seen || pool.stopping.load(std::memory_order_relaxed);
    };
    bool woken = false;
    for (int round = 0; round < spinRounds && !woken; ++round) {
      woken = changed();
      if (!woken) spinPause();
    }
    if (!woken) {
      std::unique_lock<std::mutex> held(self.lock);
      self.wake.wait(held, changed);
    }
    if (pool.stopping.load(std::memory_order_relaxed)) return;
    seen = now >> 32;
    // Lists this helper is not asked to join pass it by.
    if (static_cast<uint64_t>(index) >= (now & 0xffffffffu)) continue;
    drain(pool, *pool.current, pool.taskCount, index + 1);
    pool.pending.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace

int hardwareThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
  return onlineProcessors();
}

int onlineProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

WorkerPool::WorkerPool(int threads) {
  // Helpers never take the process's signals: the main thread polls, saves and
  // cleans up.
  sigset_t previous;
  blockAsyncSignals(&previous);
  for (int w = 1; w < threads; ++w) {
    auto helper = std::make_unique<WorkerHelper>();
    try {
      helper->thread = std::thread(helperLoop, std::ref(*this), std::ref(*helper), w - 1);
    } catch (const std::system_error&) {
      break;  // out of threads or memory for their stacks: work with those made
    }
    helpers.push_back(std::move(helper));
  }
  restoreSignalMask(&previous);
}

WorkerPool::~WorkerPool() {
  stopping.store(true, std::memory_order_relaxed);
  for (auto& helper : helpers) {
    { std::lock_guard<std::mutex> held(helper->lock); }
    helper->wake.notify_one();
  }
  for (auto& helper : helpers) helper->thread.join();
}

void WorkerPool::run(size_t count, const std::function<void(size_t, int)>& task, int threads) {
  if (count == 0) return;
  const int helpersWanted =
      static_cast<int>(std::min<size_t>({helpers.size(), count - 1, static_cast<size_t>(std::max(threads, 1) - 1)}));
  if (helpersWanted == 0) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  current = &task;
  taskCount = count;
  nextTask.store(0, std::memory_order_relaxed);
  pending.store(helpersWanted, std::memory_order_relaxed);
  const uint64_t number = (list.load(std::memory_order_relaxed) >> 32) + 1;
  list.store((number << 32) | static_cast<uint64_t>(helpersWanted), std::memory_order_release);
  for (int h = 0; h < helpersWanted; ++h) {
    // Taking the lock orders the new list before a sleeping helper's check.
    { std::lock_guard<std::mutex> held(helpers[static_cast<size_t>(h)]->lock); }
    helpers[static_cast<size_t>(h)]->wake.notify_one();
  }
  drain(*this, task, count, 0);
  while (pending.load(std::memory_order_acquire) != 0) spinPause();
}
