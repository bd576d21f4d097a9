#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/signals.h"

namespace {

// How long a helper keeps looking for the next list before it sleeps: the
// passes of one epoch, and those of the next epoch after the calling thread's
// share (breeding, the cache's plan, validation), follow each other within
// tenths of a millisecond, and a sleeping helper costs a futex round trip
// (on a virtual machine tens of microseconds, the woken processor's too) at
// the start of every pass. Read from the clock every spinCheck pauses.
constexpr auto spinTime = std::chrono::microseconds(1000);
constexpr int spinCheck = 64;
// A clock that stands still (a frozen clock under test) must not keep the
// helpers spinning for ever: the spin also ends after this many pauses, a
// millisecond or two on today's processors.
constexpr int spinRounds = 1 << 16;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

constexpr uint64_t leftMask = 0xffffffffu;

// Tasks one claim takes when `left` are left for `threads` threads: a share of
// what is left (guided self-scheduling), so that a long list costs few claims
// on the shared word while its last tasks still go one at a time to whoever is
// free.
uint64_t claimSize(uint64_t left, int threads) {
  return std::max<uint64_t>(1, left / (4 * static_cast<uint64_t>(threads)));
}

// Claims and runs tasks of list `number`, which `threads` threads work on,
// until none of it is left to claim, and returns how many this thread ran. A
// thread that comes late finds the number changed and claims nothing: the
// list may be gone.
size_t drain(WorkerPool& pool, uint64_t number, int worker, int threads) {
  size_t ran = 0;
  uint64_t word = pool.claims.load(std::memory_order_acquire);
  while ((word >> 32) == number && (word & leftMask) != 0) {
    const uint64_t left = word & leftMask;
    const uint64_t take = std::min(left, claimSize(left, threads));
    // acquire: the claim reads from the caller's release of this list (or from
    // claims after it, which continue that release), so the list is visible.
    if (!pool.claims.compare_exchange_weak(word, word - take, std::memory_order_acquire, std::memory_order_acquire)) {
      continue;
    }
    // The claimed tasks keep the list open until they are counted, so current
    // and taskCount are still this list's.
    const size_t first = pool.taskCount - static_cast<size_t>(left);
    for (size_t i = 0; i < take; ++i) (*pool.current)(first + i, worker);
    ran += static_cast<size_t>(take);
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
    bool woken = changed();
    if (!woken) {
      const auto until = std::chrono::steady_clock::now() + spinTime;
      for (int round = 1; !woken; ++round) {
        spinPause();
        woken = changed();
        if (!woken && round % spinCheck == 0 &&
            (round >= spinRounds || std::chrono::steady_clock::now() >= until))
          break;
      }
    }
    if (!woken) {
      std::unique_lock<std::mutex> held(self.lock);
      self.wake.wait(held, changed);
    }
    if (pool.stopping.load(std::memory_order_relaxed)) return;
    seen = now >> 32;
    // Lists this helper is not asked to join pass it by.
    if (static_cast<uint64_t>(index) >= (now & leftMask)) continue;
    const size_t ran = drain(pool, seen, index + 1, static_cast<int>(now & leftMask) + 1);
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
  const size_t mine = drain(*this, number, 0, helpersWanted + 1);
  // Only claimed tasks are waited for: a helper that wakes after the last
  // claim finds nothing to do, and no one waits for it.
  while (finished.load(std::memory_order_acquire) != count - mine) spinPause();
}
