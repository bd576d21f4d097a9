#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/temporary_file.h"

namespace {
bool terminalChanged = false;
bool handlersInstalled = false;
bool inputEnded = false;
termios savedTerminal{};
pthread_t pollingThread;

void restoreTerminal() {
  if (terminalChanged) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = false;
  }
}

extern "C" void restoreAndRaise(int sig) {
  // Only the thread that polls (and saves) cleans up: another thread that caught the
  // signal hands it over, and it waits there while a save holds the signals back.
  if (!::pthread_equal(::pthread_self(), pollingThread)) {
    ::pthread_kill(pollingThread, sig);
    return;
  }
  restoreTerminal();
  removeTemporaryFileFromSignal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

void consoleBeginKeyPoll() {
  inputEnded = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    pollingThread = ::pthread_self();
    std::atexit(restoreTerminal);
    std::signal(SIGINT, restoreAndRaise);
    std::signal(SIGTERM, restoreAndRaise);
  }
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    termios raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminalChanged = true;
  }
}

int consolePollKey() {
  if (inputEnded) return -1;
  pollfd waiting{STDIN_FILENO, POLLIN, 0};
  if (::poll(&waiting, 1, 0) <= 0) return -1;
  if ((waiting.revents & (POLLIN | POLLHUP)) == 0) {
    inputEnded = true;  // POLLNVAL or POLLERR: nothing will ever arrive
    return -1;
  }
  unsigned char key = 0;
  ssize_t got = ::read(STDIN_FILENO, &key, 1);
  if (got <= 0) {
    inputEnded = true;
    return -1;
  }
  return key;
}

void consoleEndKeyPoll() { restoreTerminal(); }
