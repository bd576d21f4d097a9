#include "app/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "text/console_text.h"
#include "platform/signals.h"
#include "platform/standard_output.h"

int finishStandardOutput(int status) {
  const int reason = flushStandardOutput();
  if (reason == 0) return status;
  std::fputs(writeErrorText(reason).c_str(), stderr);
  return 1;
}

namespace {
// Set once in main before any other thread starts; read by fatal() alone.
std::string& endingPrefix() {
  static std::string prefix;
  return prefix;
}
}  // namespace

void setEndingRank(int32_t rank) {
  endingPrefix() = rank != 0 ? rankStoppedText(rank) : std::string();
  const TextAround bus = sampleFileChangedText();
  setBusErrorText((endingPrefix() + bus.before).c_str(), bus.after.c_str());
}

void fatal(const Error& error) {
  writeStandardOutput(endingPrefix());
  writeStandardOutput(errorText(error));
  const int status = finishStandardOutput(1);
  sayReason(error);
  std::exit(status);
}

void sayReason(const Error& error) {
  // Standard output keeps the tool's own words; why, where they are terse, goes beside them.
  const std::string reason = reasonText(error);
  const std::string text = errorText(error);
  if (!reason.empty() && text != reason) {
    // Where both streams are one (a terminal), the reason starts a line of its own.
    struct stat out {};
    struct stat err {};
    const bool oneStream = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    const bool open = !text.empty() && text.back() != '\n';
    std::fprintf(stderr, "%svostek: %s", oneStream && open ? "\n" : "", reason.c_str());
  }
}

namespace {
// Made before it is needed: the handler runs when memory cannot be had.
std::string& outOfMemoryText() {
  static std::string text;
  return text;
}

[[noreturn]] void outOfMemory() {
  writeStandardOutput(outOfMemoryText());
  std::exit(finishStandardOutput(1));
}
}  // namespace

void installOutOfMemoryHandler() {
  outOfMemoryText() = endingPrefix() + errorText(errorOf(ErrorKind::OutOfMemory));
  std::set_new_handler(outOfMemory);
}
