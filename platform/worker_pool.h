#pragma once
// A small pool of threads that runs one indexed task list at a time, on as many
// of its threads as the caller asks for: a pass too small to share runs on the
// calling thread alone and wakes no one. The calling thread always works too.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct WorkerHelper {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
};

struct WorkerPool {
  // Starts up to threads - 1 helper threads: fewer when the system will not
  // give more (memory for their stacks, a process limit), none at worst.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(index, worker) for every index in [0, count), each exactly once,
  // on at most `threads` threads (the caller included), worker in [0, size());
  // returns when all have finished (a helper woken too late to claim any may
  // still be on its way: nothing waits for it). Not reentrant.
  void run(size_t count, const std::function<void(size_t, int)>& task, int threads = INT_MAX);
  int size() const { return static_cast<int>(helpers.size()) + 1; }
  // run for a list of at most 2^32 - 1 tasks.
  void runList(size_t count, const std::function<void(size_t, int)>& task, int threads);

  std::vector<std::unique_ptr<WorkerHelper>> helpers;
  // The current task list: written before `claims` publishes it (release), and
  // read only by a thread that has claimed one of its tasks, which keeps the
  // list open until that task is counted as finished.
  const std::function<void(size_t, int)>* current = nullptr;
  size_t taskCount = 0;
  // Each word the threads write on a cache line of its own: the helpers that
  // wait read `list` over and over, and would otherwise take the line the
  // claims are made on away from the threads still claiming.
  // One word, so that a helper reads both at once: the list's number (high 32
  // bits), bumped for every list, and how many helpers join it (helpers 0 ...
  // count - 1).
  alignas(64) std::atomic<uint64_t> list{0};
  std::atomic<bool> stopping{false};
  // The list's number (high 32 bits) and how many of its tasks are left to
  // claim: a claim is a compare-and-swap of the whole word, so that a helper
  // still holding an older list's number can never claim a task of a newer one.
  alignas(64) std::atomic<uint64_t> claims{0};
  alignas(64) std::atomic<size_t> finished{0};  // tasks of this list the helpers have finished
};

// Touches every page of [memory, memory + bytes) once, 2 MiB a task on the
// pool's threads, so that the system clears a fresh buffer's pages on all of
// them at once instead of on whichever thread first writes each. The buffer
// must hold nothing yet: what it reads afterwards is unspecified.
void touchPages(WorkerPool& pool, void* memory, size_t bytes);

// Returns the number of processors this process may run on (its affinity mask,
// as taskset, a batch system or an MPI launcher set it; at least 1).
int hardwareThreads();
// Returns the number of processors the machine has online (at least 1).
int onlineProcessors();
