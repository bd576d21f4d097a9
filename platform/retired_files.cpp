#include "platform/retired_files.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task_thread.h"

struct FileCloser {
  std::mutex lock;
  std::condition_variable wake;  // files to close, or stopping
  std::condition_variable idle;  // nothing waiting and nothing being closed
  std::vector<int> waiting;
  bool closing = false;  // a batch taken from waiting is being closed
  bool stopping = false;
  std::thread thread;

  ~FileCloser() {
    if (!thread.joinable()) return;  // it never started
    {
      std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
};

namespace {

void closeLoop(FileCloser& closer) {
  std::unique_lock<std::mutex> held(closer.lock);
  for (;;) {
    closer.wake.wait(held, [&] { return !closer.waiting.empty() || closer.stopping; });
    if (closer.waiting.empty()) return;  // stopping, and everything closed
    std::vector<int> batch;
    batch.swap(closer.waiting);
    closer.closing = true;
    held.unlock();
    for (int fd : batch) ::close(fd);
    held.lock();
    closer.closing = false;
    if (closer.waiting.empty()) closer.idle.notify_all();
  }
}

// Starts the closing thread; nullptr when the system will not give one.
std::unique_ptr<FileCloser> startCloser() {
  auto closer = std::make_unique<FileCloser>();
  FileCloser* started = closer.get();
  if (!startSignalFreeThread(closer->thread, [started] { closeLoop(*started); })) closer.reset();
  return closer;
}

}  // namespace

RetiredFiles::RetiredFiles() = default;
RetiredFiles::RetiredFiles(RetiredFiles&&) noexcept = default;
RetiredFiles::~RetiredFiles() = default;

RetiredFiles& RetiredFiles::operator=(RetiredFiles&& other) noexcept {
  closer = std::move(other.closer);  // the old closer finishes its files first
  return *this;
}

void retireFile(RetiredFiles& files, int fd) {
  if (files.closer == nullptr) files.closer = startCloser();
  if (files.closer == nullptr) {
    ::close(fd);
    return;
  }
  try {
    std::lock_guard<std::mutex> held(files.closer->lock);
    files.closer->waiting.push_back(fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return;
  }
  files.closer->wake.notify_one();
}

void closeRetiredFiles(RetiredFiles& files) {
  if (files.closer == nullptr) return;
  FileCloser& closer = *files.closer;
  std::unique_lock<std::mutex> held(closer.lock);
  closer.idle.wait(held, [&] { return closer.waiting.empty() && !closer.closing; });
}
