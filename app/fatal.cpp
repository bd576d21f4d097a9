#include "app/fatal.h"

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
  // Standard output keeps the tool's own words; why, where they are terse, goes beside them.
  const std::string reason = reasonText(error);
  if (!reason.empty() && errorText(error) != reason) std::fprintf(stderr, "vostek: %s", reason.c_str());
  std::exit(status);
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
