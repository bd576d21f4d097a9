#pragma once
// The training time line: hours, minutes, seconds and milliseconds of a run.
#include <cstdint>

struct ClockSplit {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
};

// Returns hours s / 3600, minutes (s / 60) mod 60 and seconds s mod 60.
ClockSplit splitSeconds(int32_t s);

struct TrainingTime {
  ClockSplit clock;
  int32_t milliseconds = 0;
};

// Returns elapsed (non-negative) as whole seconds and the rest in milliseconds;
// hours and minutes are split off only from 60 seconds on, below that they are 0.
TrainingTime trainingTime(int64_t elapsedMilliseconds);
