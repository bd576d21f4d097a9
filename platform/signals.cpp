#include "platform/signals.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// ---- The registry ------------------------------------------------------------

std::atomic<void (*)()> restoreTerminalHook{nullptr};
std::atomic<void (*)()> resumeTerminalHook{nullptr};
std::atomic<bool (*)(int)> outputHook{nullptr};
std::atomic<void (*)(CleanupMoment)> cleanupHook{nullptr};

// A slot is claimed while its saver makes the file (its path is then set and no
// longer changes), published once the file may exist, and free again once it is
// renamed or removed. Its state word holds the saver's process beside: a child
// that fork made has the slots of its parent, which are not its to remove.
enum SlotState : uint64_t { slotFree = 0, slotClaimed = 1, slotPublished = 2 };
uint64_t slotWord(SlotState state) { return static_cast<uint64_t>(::getpid()) << 2 | state; }
struct TemporarySlot {
  std::atomic<uint64_t> state{slotFree};
  std::atomic<long> owner{0};  // the thread that claimed it
  char path[PATH_MAX];
};
TemporarySlot temporarySlots[temporaryFileSlots];
// Set by the first handler that ends the process: from then on no save claims a
// slot, so no temporary name appears after the handler has looked.
std::atomic<bool> endingBySignal{false};

// The mapped images: the list only grows, in chunks that never move, so a
// handler may walk it at any moment. An entry counts while its end is set; its
// begin and path never change once it is published (entries are not reused).
struct MappedEntry {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<const char*> path{nullptr};
};
constexpr size_t chunkEntries = 1024;
struct MappedChunk {
  MappedEntry entries[chunkEntries];
  std::atomic<MappedChunk*> next{nullptr};
};
MappedChunk firstChunk;
std::atomic<size_t> mappedCount{0};  // entries claimed, perhaps not yet filled

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<void (*)()>::is_always_lock_free,
              "signal handlers need lock-free slots");

// The chunk of entry index; with grow, missing chunks are added (nullptr without).
MappedChunk* chunkOf(size_t index, bool grow) {
  MappedChunk* chunk = &firstChunk;
  for (size_t c = index / chunkEntries; c > 0 && chunk != nullptr; --c) {
    MappedChunk* next = chunk->next.load(std::memory_order_acquire);
    if (next == nullptr && grow) {
      MappedChunk* made = new MappedChunk;
      if (chunk->next.compare_exchange_strong(next, made, std::memory_order_acq_rel)) {
        next = made;
      } else {
        delete made;  // another thread added it first
      }
    }
    chunk = next;
  }
  return chunk;
}

void restoreTerminal() {
  if (void (*restore)() = restoreTerminalHook.load()) restore();
}

bool writeOutStandardOutput(int sig) {
  bool (*writeOut)(int) = outputHook.load();
  return writeOut == nullptr || writeOut(sig);
}

void atCleanup(CleanupMoment moment) {
  if (void (*hook)(CleanupMoment) = cleanupHook.load()) hook(moment);
}

long threadId() { return ::syscall(SYS_gettid); }

// A save that made its claim before the handler began: the handler waits for the
// step that makes the file to end (the saver holds the signals back for it
// alone), and then removes the file. Only a fault on the saving thread itself,
// inside that step, finds it unfinished: its name is set, so it goes too. The
// files of the process that forked this one are its own to remove.
void removeTemporaryFiles() {
  endingBySignal.store(true);
  const long self = threadId();
  const uint64_t claimed = slotWord(slotClaimed);
  const uint64_t published = slotWord(slotPublished);
  for (TemporarySlot& slot : temporarySlots) {
    uint64_t state = slot.state.load();
    if (state == claimed && slot.owner.load() != self) {
      atCleanup(CleanupMoment::waitingForSave);
      while ((state = slot.state.load()) == claimed) ::sched_yield();
    }
    if (state == claimed || state == published) ::unlink(slot.path);
  }
}

// ---- The handlers ------------------------------------------------------------

// Signals whose default action ends the process without a fault.
const int terminating[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSYS,  SIGTRAP};
// Faults: they arrive on the thread that caused them.
const int faults[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};

struct sigaction previousBusAction {};

void cleanUpFromSignal() {
  atCleanup(CleanupMoment::starting);
  restoreTerminal();
  removeTemporaryFiles();
  atCleanup(CleanupMoment::ending);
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
std::atomic<bool> deferring{false};
std::atomic<int> pendingSignal{0};
// A pipe that gets a byte when a signal is noted: the handler may run on any
// thread that does not block it (an MPI library's own threads block none), so
// a wait on the main thread that the signal must end polls this too.
std::atomic<int> noticeRead{-1};
std::atomic<int> noticeWrite{-1};

// The signals a batch system or a person sends to end a run.
bool deferrable(int sig) {
  return sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGALRM || sig == SIGUSR1 || sig == SIGUSR2 ||
         sig == SIGXCPU;
}

extern "C" void onTerminatingSignal(int sig) {
  if (deferring.load() && deferrable(sig)) {
    int none = 0;
    if (pendingSignal.compare_exchange_strong(none, sig)) {  // the program ends by it soon
      const int saved = errno;
      const char byte = 1;
      if (const int fd = noticeWrite.load(); fd >= 0 && ::write(fd, &byte, 1) < 0) {
      }
      errno = saved;
      return;
    }
  }
  if (sig != SIGPIPE && !writeOutStandardOutput(sig)) return;  // raised again after the program's write
  endBySignal(sig);
}

extern "C" void onStop(int sig) {
  restoreTerminal();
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
  if (void (*resume)() = resumeTerminalHook.load()) resume();
}

extern "C" void onContinue(int) {
  if (void (*resume)() = resumeTerminalHook.load()) resume();
}

void appendText(char* buffer, size_t size, size_t& used, const char* text) {
  const size_t length = std::strlen(text);
  const size_t room = size - 1 - used;
  const size_t copied = length < room ? length : room;
  std::memcpy(buffer + used, text, copied);
  used += copied;
}

std::atomic<bool> busErrorSeen{false};

// The bus error handler's words, set once before the handlers are installed.
char busErrorBefore[256] = "";
char busErrorAfter[256] = "";

extern "C" void onBusError(int sig, siginfo_t* info, void* context) {
  const char* path = mappedFileAt(info->si_addr);
  if (path != nullptr) {
    // Several threads may read the file when it shrinks: one says so and ends
    // the process, the others wait for that.
    if (busErrorSeen.exchange(true)) {
      for (;;) ::pause();
    }
    // What was printed so far comes first.
    writeOutStandardOutput(0);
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

void deferTerminatingSignals() {
  int notice[2];
  if (noticeRead.load() < 0 && ::pipe2(notice, O_CLOEXEC | O_NONBLOCK) == 0) {
    noticeWrite.store(notice[1]);
    noticeRead.store(notice[0]);
  }
  deferring.store(true);
  // A noted signal must not cut short what the program is doing (a write, a
  // save): the calls it interrupts start again.
  for (int sig : terminating) {
    struct sigaction current {};
    if (!deferrable(sig) || ::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != onTerminatingSignal) continue;
    current.sa_flags |= SA_RESTART;
    ::sigaction(sig, &current, nullptr);
  }
}

int pendingTerminatingSignal() { return pendingSignal.load(); }

int pendingSignalNotice() { return noticeRead.load(); }

void endByPendingSignal() { endByTerminatingSignal(pendingSignal.load()); }

void endByTerminatingSignal(int sig) {
  if (sig == 0) return;
  endBySignal(sig);
}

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

void setTerminalHooks(void (*restore)(), void (*resume)()) {
  restoreTerminalHook.store(restore);
  resumeTerminalHook.store(resume);
}

void setOutputHook(bool (*writeOut)(int signal)) { outputHook.store(writeOut); }

void setCleanupHook(void (*hook)(CleanupMoment)) { cleanupHook.store(hook); }

namespace {

// The process is ending by a signal: a save waits here (its signals held) for
// the end, making no new name.
[[noreturn]] void waitForTheEnd() {
  for (;;) ::pause();
}

}  // namespace

int claimTemporaryFileSlot(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (;;) {
    for (int i = 0; i < temporaryFileSlots; ++i) {
      TemporarySlot& slot = temporarySlots[i];
      uint64_t expected = slotFree;
      if (!slot.state.compare_exchange_strong(expected, slotWord(slotClaimed))) continue;
      slot.owner.store(threadId());
      // A handler that looked at this slot before the claim set the flag before
      // it looked; one that looks after it waits for the file to be made.
      if (endingBySignal.load()) {
        slot.state.store(slotFree);
        waitForTheEnd();
      }
      std::memcpy(slot.path, path, length + 1);
      return i;
    }
    if (endingBySignal.load()) waitForTheEnd();
    ::sched_yield();  // every slot is a save in progress: one ends soon
  }
}

const char* temporaryFilePath(int slot) { return temporarySlots[slot].path; }

void publishTemporaryFile(int slot) { temporarySlots[slot].state.store(slotWord(slotPublished)); }

void forgetTemporaryFile(int slot) { temporarySlots[slot].state.store(slotFree); }

void noteMappedFile(const void* begin, uint64_t size, const char* path) {
  const size_t index = mappedCount.fetch_add(1);
  MappedEntry& entry = chunkOf(index, true)->entries[index % chunkEntries];
  // The path copy is never freed: a handler may be reading it.
  const size_t length = std::strlen(path);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, path, length + 1);
  entry.path.store(copy, std::memory_order_relaxed);
  entry.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_relaxed);
  entry.end.store(reinterpret_cast<uintptr_t>(begin) + size, std::memory_order_release);
}

void forgetMappedFile(const void* begin) {
  const size_t count = mappedCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    MappedChunk* chunk = chunkOf(i, false);
    if (chunk == nullptr) return;
    MappedEntry& entry = chunk->entries[i % chunkEntries];
    if (entry.end.load(std::memory_order_acquire) != 0 &&
        entry.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(begin)) {
      // Only the end: a reader that saw the old end before this must still find
      // the old begin, or it would take 0 ... end for the range.
      entry.end.store(0, std::memory_order_release);
      return;
    }
  }
}

const char* mappedFileAt(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const size_t count = mappedCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const MappedChunk* chunk = chunkOf(i, false);
    if (chunk == nullptr) break;  // claimed by a thread still adding its chunk
    const MappedEntry& entry = chunk->entries[i % chunkEntries];
    const uintptr_t end = entry.end.load(std::memory_order_acquire);
    if (a < end && a >= entry.begin.load(std::memory_order_relaxed)) return entry.path.load(std::memory_order_relaxed);
  }
  return nullptr;
}
