#include "platform/standard_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"

namespace {

// Numbered lines, so that a repeat or a gap in what arrives shows.
std::string numberedLines(size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + " of the run\n";
  return text;
}

// Starts a child whose standard output is the write end of a pipe, with the
// program's signal handlers, that runs body and then waits to be signalled.
// Returns its pid; reader gets the read end.
template <typename Body>
pid_t childWritingToPipe(int& reader, Body body) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    const rlimit noCore{0, 0};  // SIGQUIT would dump one
    ::setrlimit(RLIMIT_CORE, &noCore);
    installSignalHandlers();
    body();
    for (;;) ::pause();
  }
  ::close(ends[1]);
  reader = ends[0];
  return pid;
}

// Reads until the end of the pipe, or nothing after 10 s (a fault).
std::string readAll(int reader, int delayMicroseconds = 0) {
  std::string got;
  char chunk[1000];
  for (;;) {
    pollfd in{reader, POLLIN, 0};
    if (::poll(&in, 1, 10000) != 1) break;
    const ssize_t n = ::read(reader, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
    if (delayMicroseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
  }
  ::close(reader);
  return got;
}

// Waits for pid to end (at most 10 s: then it is killed) and returns the signal
// that ended it, or -1.
int endingSignal(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(StandardOutput, TerminatingSignalWritesOutWhatIsBuffered) {
  const std::string text = numberedLines(3000);  // less than the buffer: nothing written yet
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(signal);
    int reader = -1;
    const pid_t pid = childWritingToPipe(reader, [&] {
      writeStandardOutput(text);
      ::raise(signal);
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(readAll(reader), text);
    EXPECT_EQ(endingSignal(pid), signal);
  }
}

// The signal comes while the program waits in a write on a pipe that is full or
// read slowly: the process still ends by it, and what arrives is the text from
// its start, without a byte repeated or left out.
TEST(StandardOutput, SignalDuringAWaitingWriteEndsTheProcessAndKeepsTheTextWhole) {
  const std::string text = numberedLines(4 << 20);
  for (int readDelay : {0, 50, 500}) {
    for (int signalAfter : {20, 100}) {
      SCOPED_TRACE(std::to_string(readDelay) + " us per read, signal after " + std::to_string(signalAfter) + " ms");
      int reader = -1;
      const pid_t pid = childWritingToPipe(reader, [&] {
        writeStandardOutput(text);
        flushStandardOutput();
      });
      ASSERT_GT(pid, 0);
      std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(signalAfter));
        ::kill(pid, SIGTERM);
      });
      // With no delay nothing is read before the process has ended: the write
      // waiting on the full pipe must give way to the signal by itself.
      int ended = readDelay == 0 ? endingSignal(pid) : 0;
      const std::string got = readAll(reader, readDelay);
      signaller.join();
      if (readDelay != 0) ended = endingSignal(pid);
      EXPECT_EQ(ended, SIGTERM);
      EXPECT_LT(got.size(), text.size());
      EXPECT_EQ(got, text.substr(0, got.size()));
    }
  }
}

}  // namespace

// A message that may come at any moment starts a line of its own: a line break
// goes first only when what was written last did not end one (nothing written,
// an empty write and a text that ends in a line break need none).
TEST(StandardOutput, StartingALineBreaksOnlyAnOpenLine) {
  const struct {
    std::vector<std::string> before;
    std::string got;
  } cases[] = {
      {{}, "message\n"},
      {{"done\n"}, "done\nmessage\n"},
      {{"  bOrg: 1 2 "}, "  bOrg: 1 2 \nmessage\n"},
      {{"  bOrg: 1 2 ", ""}, "  bOrg: 1 2 \nmessage\n"},  // an empty text leaves the line open
      {{"open", "closed\n"}, "openclosed\nmessage\n"},
      {{"a\nb"}, "a\nb\nmessage\n"},
  };
  for (const auto& c : cases) {
    int reader = -1;
    const pid_t pid = childWritingToPipe(reader, [&] {
      for (const std::string& text : c.before) writeStandardOutput(text);
      startStandardOutputLine();
      writeStandardOutput("message\n");
      startStandardOutputLine();  // the line is closed: nothing more
      flushStandardOutput();
      std::_Exit(0);
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(readAll(reader), c.got);
    EXPECT_EQ(endingSignal(pid), -1);
  }
}
