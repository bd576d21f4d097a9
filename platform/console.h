#pragma once
// The training loop's key poll. When standard input is a terminal it is put into
// non-canonical, no-echo input for the loop and restored on every way out (normal
// end, exit, SIGINT, SIGTERM); those two signals also remove the temporary file of a
// save in progress (platform/temporary_file.h). When it is not a terminal it is polled all the same
// until its end of file.

// Starts polling; switches a terminal to key-at-a-time input.
void consoleBeginKeyPoll();
// Returns the byte of a waiting key press, or -1 when none is waiting. Never waits.
int consolePollKey();
// Restores the terminal as it was before consoleBeginKeyPoll().
void consoleEndKeyPoll();
