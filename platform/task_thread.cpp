/*
 * Runs one task at a time on a thread that is made with the first task and kept for later ones.
 * The caller hands over a task under the runner's lock and wakes the loop, which runs it unlocked,
 * then clears running and signals done. Destroying the runner lets a waiting task run before the
 * join.
 */
#include "platform/task_thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/signals.h"

struct TaskRunner {
  std::mutex lock;
  std::condition_variable wake;  // a task to run, or stopping
  std::condition_variable done;  // the task has finished
  std::function<void()> task;    // empty: none waiting
  bool running = false;
  bool stopping = false;
  std::thread thread;

  ~TaskRunner() {
    if (!thread.joinable()) return;  // it never started
    {
      std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    wake.notify_one();
    thread.join();  // after the task waiting, if any
  }
};

namespace {

void runLoop(TaskRunner& runner) {
  std::unique_lock<std::mutex> held(runner.lock);
  for (;;) {
    runner.wake.wait(held, [&] { return runner.task || runner.stopping; });
    if (!runner.task) return;  // stopping, and nothing left
    std::function<void()> task = std::move(runner.task);
    // A moved-from std::function has an unspecified value; without this the next wait could take
    // it for a new task.
    runner.task = nullptr;
    held.unlock();
    task();
    held.lock();
    runner.running = false;
    runner.done.notify_all();
  }
}

// Starts the thread; nullptr when the system will not give one.
std::unique_ptr<TaskRunner> startRunner() {
  auto runner = std::make_unique<TaskRunner>();
  TaskRunner* started = runner.get();
  // The raw pointer stays good when a TaskThread is moved: only the unique_ptr changes hands, and
  // the destructor joins before the runner goes.
  if (!startSignalFreeThread(runner->thread, [started] { runLoop(*started); })) runner.reset();
  return runner;
}

}  // namespace

bool startSignalFreeThread(std::thread& thread, std::function<void()> body) {
  sigset_t previous;
  // A new thread inherits its creator's signal mask, so the signals are blocked before it exists
  // and restored whether or not it started.
  blockAsyncSignals(&previous);
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  restoreSignalMask(&previous);
  return started;
}

TaskThread::TaskThread() = default;
TaskThread::TaskThread(TaskThread&&) noexcept = default;
TaskThread::~TaskThread() = default;

TaskThread& TaskThread::operator=(TaskThread&& other) noexcept {
  runner = std::move(other.runner);  // the old runner finishes its task first
  return *this;
}

void startTask(TaskThread& thread, std::function<void()> task) {
  waitForTask(thread);
  if (thread.runner == nullptr) thread.runner = startRunner();
  if (thread.runner == nullptr) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> held(thread.runner->lock);
    thread.runner->task = std::move(task);
    // Set here, not by the loop, so that a waitForTask before the thread wakes still waits.
    thread.runner->running = true;
  }
  thread.runner->wake.notify_one();
}

void waitForTask(TaskThread& thread) {
  if (thread.runner == nullptr) return;
  TaskRunner& runner = *thread.runner;
  std::unique_lock<std::mutex> held(runner.lock);
  runner.done.wait(held, [&] { return !runner.running; });
}
