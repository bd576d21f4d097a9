#include "net/worker_pool.h"

namespace {

// Takes tasks until none is left; lock is held on entry and on return. A helper
// that wakes after the list is done finds no task and touches nothing.
void drain(WorkerPool& pool, std::unique_lock<std::mutex>& held, int worker) {
  while (pool.nextTask < pool.taskCount) {
    const std::function<void(size_t, int)>& task = *pool.current;
    const size_t index = pool.nextTask++;
    held.unlock();
    task(index, worker);
    held.lock();
  }
}

void helperLoop(WorkerPool& pool, int worker) {
  std::unique_lock<std::mutex> held(pool.lock);
  unsigned seen = 0;
  for (;;) {
    pool.wake.wait(held, [&] { return pool.stopping || pool.generation != seen; });
    if (pool.stopping) return;
    seen = pool.generation;
    ++pool.running;
    drain(pool, held, worker);
    if (--pool.running == 0) pool.finished.notify_all();
  }
}

}  // namespace

int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

WorkerPool::WorkerPool(int threads) {
  for (int w = 1; w < threads; ++w) helpers.emplace_back(helperLoop, std::ref(*this), w);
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
  std::unique_lock<std::mutex> held(lock);
  current = &task;
  taskCount = count;
  nextTask = 0;
  ++generation;
  wake.notify_all();
  drain(*this, held, 0);
  // Every index is taken; wait for the helpers still inside a task.
  finished.wait(held, [&] { return running == 0; });
  current = nullptr;
}
