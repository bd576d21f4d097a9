#pragma once
// The shell prefix that runs a command under the frozen clock of the end-to-end
// tests (2026-01-01 00:00:00) by preloading the faketime library itself. The
// faketime wrapper program keeps a semaphore named after its process number,
// which a process of that number ended by a signal leaves behind; a wrapper
// that gets the number later fails ("sem_open: File exists").
#include <glob.h>

#include <string>

inline std::string frozenClockPrefix() {
  std::string library = "libfaketime.so.1";
  glob_t found{};
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    library = found.gl_pathv[0];
  }
  ::globfree(&found);
  return "LD_PRELOAD='" + library + "' FAKETIME='2026-01-01 00:00:00' ";
}
