#include "platform/clock.h"

#include <ctime>

namespace {
bool fixed = false;
uint32_t fixedSeconds = 0;
int64_t fixedMilliseconds = 0;
}  // namespace

uint32_t calendarSeconds() {
  if (fixed) return fixedSeconds;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
}

int64_t tickMilliseconds() {
  if (fixed) return fixedMilliseconds;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void fixClockForTesting(uint32_t seconds, int64_t milliseconds) {
  fixed = true;
  fixedSeconds = seconds;
  fixedMilliseconds = milliseconds;
}

void releaseClockForTesting() { fixed = false; }
