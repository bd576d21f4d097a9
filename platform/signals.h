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
#include <signal.h>

// Installs the handlers; call once, early in main, before any other thread starts.
void installSignalHandlers();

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
