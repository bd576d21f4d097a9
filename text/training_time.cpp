/*
 * Splits elapsed time by integer division and remainder, so nothing is rounded and the parts add
 * up to the input.
 */
#include "text/training_time.h"

ClockSplit splitSeconds(int32_t s) {
  ClockSplit split;
  split.hours = s / 3600;
  // For 3725 s, 62 whole minutes less the full hour leave 2.
  split.minutes = (s / 60) % 60;
  split.seconds = s % 60;
  return split;
}

TrainingTime trainingTime(int64_t elapsedMilliseconds) {
  TrainingTime time;
  // The whole seconds must fit in 32 bits.
  const int32_t seconds = static_cast<int32_t>(elapsedMilliseconds / 1000);
  time.milliseconds = static_cast<int32_t>(elapsedMilliseconds % 1000);
  if (seconds >= 60) {
    time.clock = splitSeconds(seconds);
  } else {
    time.clock.seconds = seconds;
  }
  return time;
}
