#include "net/worker_pool.h"

#include <system_error>

#include "platform/signals.h"

namespace {

// Claims and runs tasks of the current list until none is left.
void drain(WorkerPool& pool, const std::function<void(size_t, int)>& task, size_t count, int worker) {
  for (;;) {
    const size_t index = pool.nextTask.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return;
    task(index, worker);
  }
}

// Every helper takes part in every list, so none can wake late into the next one.
void helperLoop(WorkerPool& pool, int worker) {
  unsigned seen = 0;
  for (;;) {
    const std::function<void(size_t, int)>* task;
    size_t count;
    {
      std::unique_lock<std::mutex> held(pool.lock);
      pool.wake.wait(held, [&] { return pool.stopping || pool.generation != seen; });
      if (pool.stopping) return;
      seen = pool.generation;
      task = pool.current;
      count = pool.taskCount;
    }
    drain(pool, *task, count, worker);
    std::lock_guard<std::mutex> held(pool.lock);
    if (--pool.pending == 0) pool.finished.notify_one();
  }
}

}  // namespace

int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

WorkerPool::WorkerPool(int threads) {
  // Helpers never take the process's signals: the main thread polls, saves and
  // cleans up.
  sigset_t previous;
  blockAsyncSignals(&previous);
  for (int w = 1; w < threads; ++w) {
    try {
      helpers.emplace_back(helperLoop, std::ref(*this), w);
    } catch (const std::system_error&) {
      break;  // out of threads or memory for their stacks: work with those made
    }
  }
  restoreSignalMask(&previous);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : helpers) t.join();
}

void WorkerPool::run(size_t count, const std::function<void(size_t, int)>& task) {
  if (count == 0) return;
  if (helpers.empty() || count == 1) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> held(lock);
    current = &task;
    taskCount = count;
    nextTask.store(0, std::memory_order_relaxed);
    pending = helpers.size();
    ++generation;
  }
  wake.notify_all();
  drain(*this, task, count, 0);
  std::unique_lock<std::mutex> held(lock);
  finished.wait(held, [&] { return pending == 0; });
  current = nullptr;
}
