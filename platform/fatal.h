#pragma once
// The one way the program ends early: print the exact message to standard
// output (after the ending prefix below, empty but in a job) and exit with
// status 1 (exit handlers, such as the terminal restore, run).

[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text put before the message of a process that ends on its own (fatal(), a
// bus error in a sample file): in a job of several processes it names the one
// that failed. Set once, early in main, before any other thread starts; empty
// by default. At most 63 bytes are kept.
void setEndingPrefix(const char* prefix);
// Returns that text (safe in a signal handler).
const char* endingPrefix();

// Makes every failed allocation end the process with "out of memory\n" and status 1.
void installOutOfMemoryHandler();

// Flushes standard output and returns status, or 1 when anything written to it
// was lost (a full disk, /dev/full): then one line on standard error says why.
int finishStandardOutput(int status);
