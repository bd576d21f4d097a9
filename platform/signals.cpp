#include "platform/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/mapped_file.h"
#include "platform/standard_output.h"
#include "platform/temporary_file.h"

namespace {

// Signals whose default action ends the process without a fault.
const int terminating[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSYS,  SIGTRAP};
// Faults: they arrive on the thread that caused them.
const int faults[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};

struct sigaction previousBusAction {};

void cleanUpFromSignal() {
  restoreTerminalFromSignal();
  removeTemporaryFileFromSignal();
}

// Ends the process by sig with its default action, after cleaning up.
void endBySignal(int sig) {
  cleanUpFromSignal();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

extern "C" void onFault(int sig) { endBySignal(sig); }

// What was printed so far is written out first (a batch system's SIGTERM must
// leave the log of the run), except into a pipe that is gone.
extern "C" void onTerminatingSignal(int sig) {
  if (sig != SIGPIPE && !writeOutStandardOutputFromSignal(sig)) return;  // raised again after the program's write
  endBySignal(sig);
}

extern "C" void onStop(int sig) {
  suspendKeyPollFromSignal();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  struct sigaction mine {};
  ::sigaction(sig, &fallback, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);  // stops here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(sig, &mine, nullptr);
  resumeKeyPollFromSignal();
}

extern "C" void onContinue(int) { resumeKeyPollFromSignal(); }

void appendText(char* buffer, size_t size, size_t& used, const char* text) {
  const size_t length = std::strlen(text);
  const size_t room = size - 1 - used;
  const size_t copied = length < room ? length : room;
  std::memcpy(buffer + used, text, copied);
  used += copied;
}

std::atomic<bool> ending{false};

// The bus error handler's words, set once before the handlers are installed.
char busErrorBefore[256] = "";
char busErrorAfter[256] = "";

extern "C" void onBusError(int sig, siginfo_t* info, void* context) {
  const char* path = mappedFileAt(info->si_addr);
  if (path != nullptr) {
    // Several threads may read the file when it shrinks: one says so and ends
    // the process, the others wait for that.
    if (ending.exchange(true)) {
      for (;;) ::pause();
    }
    // What was printed so far comes first.
    writeOutStandardOutputFromSignal(0);
    static char message[4096 + sizeof busErrorBefore + sizeof busErrorAfter];
    size_t used = 0;
    appendText(message, sizeof message, used, busErrorBefore);
    appendText(message, sizeof message, used, path);
    appendText(message, sizeof message, used, busErrorAfter);
    for (size_t done = 0; done < used;) {
      const ssize_t n = ::write(STDOUT_FILENO, message + done, used - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    cleanUpFromSignal();
    ::_exit(1);
  }
  // Not ours: whoever handled it before (a sanitizer's report), or the default.
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction != nullptr) {
      previousBusAction.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(sig);
    return;
  }
  endBySignal(sig);
}

// Installs handler for sig unless the process inherited the signal as ignored
// or someone (a sanitizer) already handles it.
void installIfDefault(int sig, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler != SIG_DFL) return;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction != nullptr) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

sigset_t asyncSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : terminating) {
    if (sig != SIGPIPE) sigaddset(&set, sig);  // a broken pipe belongs to the writer
  }
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace

void setBusErrorText(const char* before, const char* after) {
  std::snprintf(busErrorBefore, sizeof busErrorBefore, "%s", before);
  std::snprintf(busErrorAfter, sizeof busErrorAfter, "%s", after);
}

void installSignalHandlers() {
  // Without SA_RESTART: a handler returns only when it came during a write to
  // standard output, and that write (perhaps waiting on a full pipe) must then
  // stop so that the process can end.
  for (int sig : terminating) installIfDefault(sig, onTerminatingSignal, 0);
  for (int sig : faults) installIfDefault(sig, onFault);
  installIfDefault(SIGTSTP, onStop);
  installIfDefault(SIGCONT, onContinue);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction bus {};
  bus.sa_sigaction = onBusError;
  sigemptyset(&bus.sa_mask);
  bus.sa_flags = SA_SIGINFO;
  ::sigaction(SIGBUS, &bus, &previousBusAction);
}

void blockAsyncSignals(sigset_t* previous) {
  const sigset_t set = asyncSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, previous);
}

void restoreSignalMask(const sigset_t* previous) { ::pthread_sigmask(SIG_SETMASK, previous, nullptr); }
