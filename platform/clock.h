#pragma once
// The two clocks the tool reads: calendar seconds (for seeding the shared
// generator) and a millisecond tick count (for the training time).
// Tests may fix both; nothing else in the program changes them.
#include <cstdint>

// Returns the current calendar time in whole seconds since 1970, low 32 bits.
uint32_t calendarSeconds();
// Returns a monotonic millisecond count; only differences are meaningful.
int64_t tickMilliseconds();

// Fixes both clocks at the given values until releaseClockForTesting().
void fixClockForTesting(uint32_t seconds, int64_t milliseconds);
void releaseClockForTesting();
