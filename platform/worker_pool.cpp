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

constexpr uint64_t leftMask = 0xffffffffu;

// Claims and runs tasks of list `number` until none of it is left to claim,
// and returns how many this thread ran. A thread that comes late finds the
// number changed and claims nothing: the list may be gone.
size_t drain(WorkerPool& pool, uint64_t number, int worker) {
  size_t ran = 0;
  uint64_t word = pool.claims.load(std::memory_order_acquire);
  while ((word >> 32) == number && (word & leftMask) != 0) {
    // acquire: the claim reads from the caller's release of this list (or from
    // claims after it, which continue that release), so the list is visible.
    if (!pool.claims.compare_exchange_weak(word, word - 1, std::memory_order_acquire, std::memory_order_acquire)) {
      continue;
    }
    // The claimed task keeps the list open until it is counted, so current
    // and taskCount are still this list's.
    (*pool.current)(pool.taskCount - (word & leftMask), worker);
    ++ran;
    word = pool.claims.load(std::memory_order_acquire);
  }
  return ran;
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
    if (static_cast<uint64_t>(index) >= (now & leftMask)) continue;
    const size_t ran = drain(pool, seen, index + 1);
    // release: the caller that counts these sees what the tasks wrote.
    if (ran != 0) pool.finished.fetch_add(ran, std::memory_order_release);
  }
}

}  // namespace

void touchPages(WorkerPool& pool, void* memory, size_t bytes) {
  constexpr size_t perTask = size_t{2} << 20;  // a huge page
  constexpr size_t page = 4096;                // page by page, should the huge ones be refused
  char* const start = static_cast<char*>(memory);
  pool.run((bytes + perTask - 1) / perTask, [&](size_t task, int) {
    const size_t end = std::min(bytes, (task + 1) * perTask);
    for (size_t at = task * perTask; at < end; at += page) static_cast<volatile char*>(start)[at] = 0;
  });
}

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
  // The tasks left to claim of a list fit in 32 bits: a longer one runs as several.
  constexpr size_t most = leftMask;
  if (count <= most) {
    runList(count, task, threads);
    return;
  }
  for (size_t begin = 0; begin < count; begin += most) {
    runList(
        std::min(most, count - begin), [&](size_t i, int worker) { task(begin + i, worker); }, threads);
  }
}

void WorkerPool::runList(size_t count, const std::function<void(size_t, int)>& task, int threads) {
  if (count == 0) return;
  const int helpersWanted =
      static_cast<int>(std::min<size_t>({helpers.size(), count - 1, static_cast<size_t>(std::max(threads, 1) - 1)}));
  if (helpersWanted == 0) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  current = &task;
  taskCount = count;
  finished.store(0, std::memory_order_relaxed);
  const uint64_t number = ((list.load(std::memory_order_relaxed) >> 32) + 1) & leftMask;
  // The claims first: a helper that sees the new list finds its tasks.
  claims.store((number << 32) | count, std::memory_order_release);
  list.store((number << 32) | static_cast<uint64_t>(helpersWanted), std::memory_order_release);
  for (int h = 0; h < helpersWanted; ++h) {
    // Taking the lock orders the new list before a sleeping helper's check.
    { std::lock_guard<std::mutex> held(helpers[static_cast<size_t>(h)]->lock); }
    helpers[static_cast<size_t>(h)]->wake.notify_one();
  }
  const size_t mine = drain(*this, number, 0);
  // Only claimed tasks are waited for: a helper that wakes after the last
  // claim finds nothing to do, and no one waits for it.
  while (finished.load(std::memory_order_acquire) != count - mine) spinPause();
}
