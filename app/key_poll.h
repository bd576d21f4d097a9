#pragma once
// The training loop's key poll. When standard input is a terminal and the run
// is in the foreground, it is put into non-canonical, no-echo input for the loop
// and given back on every way out (normal end, exit, signals: the poll sets its
// hooks in platform/signals.h) and while the process is stopped. Input that is
// not a terminal is polled all the same until its end of file; a terminal is not
// read while the run is in the background (a read there would stop the process).
// The terminal is the process's own: this state is the command line's.

// Starts polling; switches a terminal to key-at-a-time input.
void consoleBeginKeyPoll();
// Returns the byte of a waiting key press, or -1 when none is waiting. Never waits.
int consolePollKey();
// Restores the terminal as it was before consoleBeginKeyPoll() and stops polling.
void consoleEndKeyPoll();
