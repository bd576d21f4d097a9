#pragma once
// The one way the program ends early: print an error's console text to standard
// output (after the ending prefix below, empty but in a job) and exit with
// status 1 (exit handlers, such as the terminal restore, run).
#include <cstdint>

#include "platform/error.h"

[[noreturn]] void fatal(const Error& error);

// Writes why error happened on standard error, where the tool's text is terse
// (reasonText), after standard output is flushed: one line, of its own.
void sayReason(const Error& error);

// Sets what a process that ends on its own (fatal(), a bus error in a sample
// file) prints before its message: nothing alone or at rank 0; at another rank
// of a job, the words that name it. Gives the bus error handler its words
// (platform/signals.h). Call once, early in main, before installSignalHandlers
// and before any other thread starts.
void setEndingRank(int32_t rank);

// Makes every failed allocation end the process as fatal() does with OutOfMemory
// (call after setEndingRank).
void installOutOfMemoryHandler();

// Flushes standard output and returns status, or 1 when anything written to it
// was lost (a full disk, /dev/full): then one line on standard error says why.
int finishStandardOutput(int status);
