#include "platform/temporary_file.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"

namespace {

char notedPath[4096];
volatile sig_atomic_t noted = 0;

// Holds the terminating signals back on this thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() { blockAsyncSignals(&previous_); }
  ~SignalsHeld() { restoreSignalMask(&previous_); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

int createTemporaryFile(std::string& pathTemplate) {
  if (pathTemplate.size() >= sizeof notedPath) return -1;  // could not be removed on a signal
  SignalsHeld held;
  const int fd = ::mkstemp(pathTemplate.data());
  if (fd < 0) return -1;
  std::memcpy(notedPath, pathTemplate.c_str(), pathTemplate.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  noted = 1;
  return fd;
}

bool renameTemporaryFile(const std::string& temporary, const std::string& target) {
  SignalsHeld held;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return false;
  noted = 0;
  return true;
}

void removeTemporaryFile(const std::string& temporary) {
  SignalsHeld held;
  ::unlink(temporary.c_str());
  noted = 0;
}

void removeTemporaryFileFromSignal() {
  if (noted) ::unlink(notedPath);
}
