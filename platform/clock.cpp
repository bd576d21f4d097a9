#include "platform/clock.h"

#include <ctime>

uint32_t calendarSeconds() {
  // The precise clock, not time(): that one reads a coarse clock that may still
  // show the second before, behind every other clock of the system.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec));
}

int64_t tickMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
