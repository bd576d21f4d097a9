#pragma once
// One task at a time on a thread of its own, for work the caller need not
// wait for at once (a save while the next epoch is scored): the caller starts a
// task, goes on, and waits for it before it needs what the task did.
#include <functional>
#include <memory>
#include <thread>

struct TaskRunner;

struct TaskThread {
  std::unique_ptr<TaskRunner> runner;  // started with the first task

  TaskThread();
  TaskThread(TaskThread&&) noexcept;
  TaskThread& operator=(TaskThread&&) noexcept;
  ~TaskThread();  // waits for the task started last
};

// Starts thread running body, with the process's asynchronous signals blocked
// on it (the main thread takes them); false when the system gives no thread.
bool startSignalFreeThread(std::thread& thread, std::function<void()> body);

// Waits for the task before, then starts task on the thread; runs it at once
// on the caller's thread when no thread can be started.
void startTask(TaskThread& thread, std::function<void()> task);
// Returns once the task started last has finished (at once when none runs).
void waitForTask(TaskThread& thread);
