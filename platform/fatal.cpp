#include "platform/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
void (*fatalExit)(int) = nullptr;
}  // namespace

void replaceFatalExitForTesting(void (*exitFunction)(int status)) { fatalExit = exitFunction; }

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  if (fatalExit != nullptr) fatalExit(1);
  std::exit(1);
}

namespace {
[[noreturn]] void outOfMemory() { fatal("out of memory\n"); }
}  // namespace

void installOutOfMemoryHandler() { std::set_new_handler(outOfMemory); }
