#pragma once
// Commands run under a clock frozen at 2026-01-01 00:00:00 by preloading the faketime
// library itself. Its wrapper program keeps a semaphore and shared memory named after
// its process number, and those a killed run leaves behind make a later wrapper of the
// same number fail ("sem_open: File exists") or run on the live clock.
#include <glob.h>

#include <string>

// Returns the environment words that freeze the clock of the shell command they
// precede (LD_PRELOAD=... FAKETIME=... TZ=UTC, a blank at the end), or "" when the
// faketime library is not installed: the caller then skips, saying so. They go
// before the binary itself, never before a shell: the library makes shared memory
// for the process it is loaded into, and a subshell forked from it removes that
// when it ends, so that the shell's later commands fail to start.
inline std::string frozenClockPrefix() {
  glob_t found{};
  std::string library;
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    library = found.gl_pathv[0];
  }
  ::globfree(&found);
  if (library.empty()) return "";
  return "LD_PRELOAD='" + library + "' FAKETIME='2026-01-01 00:00:00' TZ=UTC ";
}

// Why a test that needs the frozen clock was skipped.
inline const char* const frozenClockMissing =
    "skipped: the faketime library (/usr/lib/*/faketime/libfaketime.so.1, Debian package faketime) is missing";
