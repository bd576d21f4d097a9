#include "app/key_poll.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/signals.h"

namespace {
// Read and written by signal handlers too.
volatile sig_atomic_t terminalChanged = 0;
volatile sig_atomic_t pollActive = 0;
bool exitHookInstalled = false;
bool inputEnded = false;
termios savedTerminal{};

bool terminalInput() { return ::isatty(STDIN_FILENO) == 1; }
// A process outside the terminal's foreground group must not read it or change
// its mode. A terminal that is not the process's controlling one (no group to
// ask about) has no job control: it is always ours.
bool inForeground() {
  const pid_t group = ::tcgetpgrp(STDIN_FILENO);
  return group == -1 || group == ::getpgrp();
}

void restoreTerminal() {
  if (terminalChanged) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = 0;
  }
}

// Takes a fresh copy of the user's settings, so that the restore gives back
// whatever they were when the loop took the terminal.
void enterKeyInput() {
  if (terminalChanged || !terminalInput() || !inForeground()) return;
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  termios raw = savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Noted before the change: a signal that comes just after it must find the
  // terminal to give back (giving back an unchanged one does no harm).
  terminalChanged = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) terminalChanged = 0;
}

extern "C" void restoreTerminalAtExit() { restoreTerminal(); }

// For the signal handlers: after SIGCONT the terminal is taken again when the
// poll is on and the run is in the foreground.
void resumeKeyPoll() {
  if (pollActive) enterKeyInput();
}

}  // namespace

void consoleBeginKeyPoll() {
  inputEnded = false;
  if (!exitHookInstalled) {
    exitHookInstalled = true;
    std::atexit(restoreTerminalAtExit);
  }
  setTerminalHooks(restoreTerminal, resumeKeyPoll);
  pollActive = 1;
  enterKeyInput();
}

int consolePollKey() {
  if (inputEnded) return -1;
  if (terminalInput() && !inForeground()) return -1;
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

void consoleEndKeyPoll() {
  pollActive = 0;
  restoreTerminal();
}
