#pragma once
// Every way a signal can end or stop the process leaves things as they were:
// the terminal back in its own mode, no temporary file of a save behind.
//
// - Terminating signals (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, ...) and
//   crashes clean up and then end the process as the signal would have. The
//   terminating ones but PIPE first write out the text buffered for standard
//   output (platform/standard_output.h).
// - Ctrl-Z (TSTP) gives the terminal back before the process stops; SIGCONT
//   resumes the key poll.
// - SIGXFSZ is ignored: a write past the file-size limit fails and the save
//   says so, instead of the process being killed.
// - SIGBUS in a mapped sample file (the file was cut short while the run used
//   it) ends the run with status 1, writing the words given to setBusErrorText
//   around the file's path.
// A signal the process inherited as ignored stays ignored (nohup and the like).
//
// The handlers reach what they clean up through one registry, filled by the
// rooms that own it (the key poll, standard output, each save, each mapping):
// fixed slots and atomic pointers, written by any thread without a lock and
// read by the handlers. This file calls up into none of them.
#include <signal.h>

#include <cstdint>

// Installs the handlers; call once, early in main, before any other thread starts.
void installSignalHandlers();

// From now on the terminating signals HUP, INT, TERM, ALRM, USR1, USR2 and XCPU
// do not end the process at once: the first one is noted for the program to
// find (pendingTerminatingSignal) and end by itself at its next safe point
// (endByPendingSignal); a second one ends it at once. For a run that writes its
// state before it ends. Signals the process inherited as ignored stay ignored.
void deferTerminatingSignals();
// The signal noted since deferTerminatingSignals, or 0.
int pendingTerminatingSignal();
// A descriptor that turns readable once a signal is noted (-1 before
// deferTerminatingSignals): a wait that a noted signal must end polls it beside
// what it waits for, since the handler may have run on another thread.
int pendingSignalNotice();
// Ends the process by the noted signal, as that signal would have ended it
// (cleaning up first; flush standard output before); returns only when none is noted.
void endByPendingSignal();
// endByPendingSignal for sig, a terminating signal noted by another process of
// the same job (all its processes end alike); returns only for 0.
void endByTerminatingSignal(int sig);

// Gives the bus error handler the text it writes before and after the path of
// the sample file that changed (each cut at 255 bytes; none by default). Call
// before installSignalHandlers.
void setBusErrorText(const char* before, const char* after);

// Blocks the asynchronous signals above on the calling thread and stores the
// previous mask in previous. Helper threads are started with this mask so that
// those signals always reach the main thread, which polls, saves and cleans up.
void blockAsyncSignals(sigset_t* previous);
// Restores a mask stored by blockAsyncSignals.
void restoreSignalMask(const sigset_t* previous);

// The terminal's hooks: restore gives it back (on every end, and before a stop),
// resume takes it again after SIGCONT. Both async-signal-safe. Setting them
// again replaces them.
void setTerminalHooks(void (*restore)(), void (*resume)());
// The hook of buffered standard output, async-signal-safe: writes out what is
// buffered before the process ends by signal (0 for a bus error). Returns false
// when the handler must return at once (see platform/standard_output.h).
void setOutputHook(bool (*writeOut)(int signal));

// How many saves may hold a named temporary file at the same time; another one
// waits for a slot.
inline constexpr int temporaryFileSlots = 32;
// Claims a slot for the temporary file path (its final name, not yet made),
// waiting while every slot is taken; -1 (nothing claimed) for a path of PATH_MAX
// or more. Call with the terminating signals held (blockAsyncSignals), and hold
// them until the file is made and published, or not made and the slot forgotten:
// a handler that ends the process meanwhile waits for that step. Once a handler
// is ending the process, this never returns: the thread waits for the end.
int claimTemporaryFileSlot(const char* path);
// The slot's copy of the path.
const char* temporaryFilePath(int slot);
// The file may exist from now on: a signal that ends the process removes it.
void publishTemporaryFile(int slot);
// Frees the slot: its file is renamed or removed, no longer the handler's.
void forgetTemporaryFile(int slot);

// For tests: the moments at which a handler that ends the process calls the
// cleanup hook, on its own thread: as it starts cleaning up, each time it waits
// for a save in the middle of a step, and before the process ends. The hook must
// be async-signal-safe; none by default.
enum class CleanupMoment { starting, waitingForSave, ending };
void setCleanupHook(void (*hook)(CleanupMoment));

// Notes a mapped file image (begin ... begin + size - 1) of the file at path,
// for the bus-error handler. Any thread may call these.
void noteMappedFile(const void* begin, uint64_t size, const char* path);
void forgetMappedFile(const void* begin);
// Returns the path of the noted image holding address, or nullptr. Async-signal-safe.
const char* mappedFileAt(const void* address);
