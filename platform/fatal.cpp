/*
 * Ends the process with a prefixed message on standard output, and turns output lost in the final
 * flush into a failing exit status.
 */
#include "platform/fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/standard_output.h"

int finishStandardOutput(int status) {
  const int reason = flushStandardOutput();
  if (reason == 0) return status;
  std::fprintf(stderr, "vostek: write error on standard output: %s\n", std::strerror(reason));
  return 1;
}

namespace {
char prefixText[64] = "";
}  // namespace

void setEndingPrefix(const char* prefix) { std::snprintf(prefixText, sizeof prefixText, "%s", prefix); }

const char* endingPrefix() { return prefixText; }

void fatal(const char* format, ...) {
  writeStandardOutput(prefixText);
  va_list args;
  va_start(args, format);
  vprintStandardOutput(format, args);
  va_end(args);
  // The status is 1 either way; the call is for its flush and the reason it prints when that
  // fails.
  std::exit(finishStandardOutput(1));
}

namespace {
// operator new calls its handler again until memory is found, so this one must never return.
[[noreturn]] void outOfMemory() { fatal("out of memory\n"); }
}  // namespace

void installOutOfMemoryHandler() { std::set_new_handler(outOfMemory); }
