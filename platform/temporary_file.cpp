#include "platform/temporary_file.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

char notedPath[4096];
volatile sig_atomic_t noted = 0;

// Holds SIGINT and SIGTERM back on this thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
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
