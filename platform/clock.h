#pragma once
// The two clocks the tool reads: calendar seconds (for seeding a run's
// generator) and a millisecond tick count (for the training time). A run reads
// them through the functions it is given, so a test gives it fixed ones.
#include <cstdint>

// Returns the current calendar time in whole seconds since 1970, low 32 bits.
uint32_t calendarSeconds();
// Returns a monotonic millisecond count; only differences are meaningful.
int64_t tickMilliseconds();
