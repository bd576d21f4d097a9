#include "platform/standard_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace {

constexpr size_t capacity = 4096;
char buffer[capacity];
// Bytes [written, used) of the buffer wait to be written. Text is copied in
// before used grows, so a handler that reads both always finds whole text.
std::atomic<size_t> used{0};
std::atomic<size_t> written{0};

// Who writes to standard output. The program takes its turn for each write; a
// handler that ends the process takes it for good.
enum Writer : int { nobody = 0, program = 1, handler = 2 };
std::atomic<int> writer{nobody};
// A signal whose handler came while the program was writing.
std::atomic<int> deferredSignal{0};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free counters");

int lostError = 0;  // errno of the first write that failed
bool dropping = false;  // a noted signal found no room: text is dropped from then on
bool lineOpen = false;  // the last text written did not end a line
enum class Buffering { undecided, line, full };
Buffering buffering = Buffering::undecided;

extern "C" void flushAtExit() { flushStandardOutput(); }

// A terminal gets each line as it is finished, anything else full buffers, as
// stdio decides it on the first output.
void decideBuffering() {
  buffering = ::isatty(STDOUT_FILENO) == 1 ? Buffering::line : Buffering::full;
  setOutputHook(writeOutStandardOutputFromSignal);  // before any text is buffered
  std::atexit(flushAtExit);  // a way out that does not flush still loses nothing
}

void raiseDeferredSignal() {
  const int signal = deferredSignal.exchange(0);
  if (signal != 0) ::raise(signal);
}

// Once terminating signals wait for the program's safe point, a reader that
// stops taking text (a launcher ending its job stops reading its ranks) must not
// keep the program from reaching it: each write waits for room in a poll that a
// noted signal ends, and is no longer than a pipe that polls writable takes; once
// a signal is noted, what standard output does not take at once is dropped with
// all later text, as a handler that ends the process drops it. Returns false then.
bool roomToWrite(int notice) {
  for (;;) {
    const bool noted = pendingTerminatingSignal() != 0;
    pollfd wait[2] = {{STDOUT_FILENO, POLLOUT, 0}, {notice, POLLIN, 0}};
    const int got = ::poll(wait, noted ? 1 : 2, noted ? 0 : -1);
    if (got < 0 && errno != EINTR) return true;  // the write says what is wrong
    if (got > 0 && wait[0].revents != 0) return true;  // room, or a fault the write reports
    if (got == 0) return false;
  }
}

// Writes out the buffer. False after a failed write: what was buffered is then dropped.
bool writeOutBuffer() {
  int expected = nobody;
  if (!writer.compare_exchange_strong(expected, program)) {
    for (;;) ::pause();  // a handler on another thread is ending the process
  }
  int error = 0;
  const int notice = pendingSignalNotice();
  // A signal that came meanwhile stops the loop: its handler writes the rest.
  while (error == 0 && written.load() < used.load() && deferredSignal.load() == 0) {
    const size_t from = written.load();
    size_t size = used.load() - from;
    if (notice >= 0) {
      if (!roomToWrite(notice)) {
        dropping = true;
        break;
      }
      size = size < PIPE_BUF ? size : PIPE_BUF;
    }
    const ssize_t n = ::write(STDOUT_FILENO, buffer + from, size);
    if (n > 0) {
      written.store(from + static_cast<size_t>(n));
    } else if (n == 0) {
      error = EIO;
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (error != 0) lostError = error;
  if (error != 0 || dropping || written.load() == used.load()) {
    used.store(0);
    written.store(0);
  }
  writer.store(nobody);
  raiseDeferredSignal();
  return error == 0;
}

}  // namespace

void writeStandardOutput(std::string_view text) {
  if (buffering == Buffering::undecided) decideBuffering();
  const bool lineEnds = buffering == Buffering::line && text.find('\n') != std::string_view::npos;
  if (!text.empty()) lineOpen = text.back() != '\n';
  while (!text.empty() && lostError == 0 && !dropping) {
    const size_t at = used.load();
    if (at == capacity) {
      writeOutBuffer();
      continue;
    }
    const size_t n = text.size() < capacity - at ? text.size() : capacity - at;
    std::memcpy(buffer + at, text.data(), n);
    used.store(at + n);
    text.remove_prefix(n);
  }
  if (lineEnds && lostError == 0 && !dropping) writeOutBuffer();
}

void startStandardOutputLine() {
  if (lineOpen) writeStandardOutput("\n");
}

void printStandardOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintStandardOutput(format, args);
  va_end(args);
}

void vprintStandardOutput(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  // Most texts fit here, so that a message such as "out of memory" needs no allocation.
  char text[1024];
  const int length = std::vsnprintf(text, sizeof text, format, measure);
  va_end(measure);
  if (length <= 0) return;
  if (static_cast<size_t>(length) < sizeof text) {
    writeStandardOutput(std::string_view(text, static_cast<size_t>(length)));
    return;
  }
  std::string longer(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(longer.data(), longer.size(), format, args);
  writeStandardOutput(std::string_view(longer.data(), static_cast<size_t>(length)));
}

int flushStandardOutput() {
  if (lostError == 0 && !dropping && written.load() < used.load()) writeOutBuffer();
  return lostError;
}

bool writeOutStandardOutputFromSignal(int signal) {
  int expected = nobody;
  if (!writer.compare_exchange_strong(expected, handler)) {
    // Another handler is ending the process already: this one may end it too.
    if (expected == handler) return true;
    if (signal == 0) return false;
    deferredSignal.store(signal);
    // The program may have finished its write in between, without seeing it.
    expected = nobody;
    if (!writer.compare_exchange_strong(expected, handler)) return false;
    deferredSignal.store(0);
  }
  // A reader that takes nothing (a stopped pipe, a frozen terminal) must not
  // keep the process from ending: only what goes without waiting is written,
  // at most PIPE_BUF bytes at a time, which a pipe that polls writable takes.
  while (written.load() < used.load()) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) break;
    const size_t from = written.load();
    const size_t left = used.load() - from;
    const ssize_t n = ::write(STDOUT_FILENO, buffer + from, left < PIPE_BUF ? left : PIPE_BUF);
    if (n <= 0) break;
    written.store(from + static_cast<size_t>(n));
  }
  return true;
}
