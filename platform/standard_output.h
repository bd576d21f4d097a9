#pragma once
// The program's standard output, through a buffer of its own instead of stdio's,
// so that a signal that ends the process can still write out what was printed
// (write(2) of that buffer is async-signal-safe; fflush is not). Like stdio it
// writes a terminal line by line and anything else when the buffer is full. It
// belongs to the program's front end: the core never prints.
#include <cstdarg>
#include <string_view>

// Appends text. A write that fails is kept for flushStandardOutput; from then on
// nothing more is written.
void writeStandardOutput(std::string_view text);
// Appends a line break when what was written last did not end a line, so that a
// message that may come at any moment starts a line of its own.
void startStandardOutputLine();
// Appends the text of format filled in as printf fills it.
void printStandardOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprintStandardOutput(const char* format, va_list args);

// Writes out what is buffered. Returns 0, or the errno of the first write to
// standard output that failed (then what was buffered is gone).
int flushStandardOutput();
// Once terminating signals wait for the program (deferTerminatingSignals), a
// write waits for room only until one is noted: from then on text that standard
// output does not take at once is dropped, with all after it, and is no error.

// For a handler that ends the process (async-signal-safe): writes out what is
// buffered, as much as standard output takes without waiting, and keeps anything
// else from writing. Returns false when the program is in the middle of a write
// of its own and nothing was done: the handler returns at once, and signal
// (when not 0) is raised again as soon as that write is over.
bool writeOutStandardOutputFromSignal(int signal);
