#pragma once
// A small pool of threads that runs one indexed task list at a time. The
// calling thread works too, so a pool of one thread runs everything inline.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct WorkerPool {
  // Starts threads - 1 helper threads (at least none).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(index, worker) for every index in [0, count), each exactly once,
  // worker in [0, size()); returns when all have finished. Not reentrant.
  void run(size_t count, const std::function<void(size_t, int)>& task);
  int size() const { return static_cast<int>(helpers.size()) + 1; }

  std::vector<std::thread> helpers;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable finished;
  // The current task list; written under lock before generation moves on.
  const std::function<void(size_t, int)>* current = nullptr;
  size_t taskCount = 0;
  std::atomic<size_t> nextTask{0};  // tasks are claimed without the lock
  size_t pending = 0;               // helpers yet to finish this list
  unsigned generation = 0;          // bumped for every task list
  bool stopping = false;
};

// Returns the number of hardware threads (at least 1).
int hardwareThreads();
