#include "platform/fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

int finishStandardOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && !std::ferror(stdout)) return status;
  // An error met by an earlier, buffered write leaves no reason behind.
  std::fprintf(stderr, "vostek: write error on standard output: %s\n", std::strerror(reason != 0 ? reason : EIO));
  return 1;
}

namespace {
char prefixText[64] = "";
}  // namespace

void setEndingPrefix(const char* prefix) { std::snprintf(prefixText, sizeof prefixText, "%s", prefix); }

const char* endingPrefix() { return prefixText; }

void fatal(const char* format, ...) {
  std::fputs(prefixText, stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::exit(finishStandardOutput(1));
}

namespace {
[[noreturn]] void outOfMemory() { fatal("out of memory\n"); }
}  // namespace

void installOutOfMemoryHandler() { std::set_new_handler(outOfMemory); }
