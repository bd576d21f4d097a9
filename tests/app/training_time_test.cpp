/*
 * Checks how whole seconds break into hours, minutes and seconds, and how elapsed milliseconds
 * break into the same clock plus the milliseconds left over.
 */
#include "text/training_time.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitSeconds, HoursMinutesSeconds) {
  const ClockSplit split = splitSeconds(3725);
  EXPECT_EQ(split.hours, 1);
  EXPECT_EQ(split.minutes, 2);
  EXPECT_EQ(split.seconds, 5);
  const ClockSplit day = splitSeconds(90061);  // 25 h 1 min 1 s: hours are not wrapped
  EXPECT_EQ(day.hours, 25);
  EXPECT_EQ(day.minutes, 1);
  EXPECT_EQ(day.seconds, 1);
}

// Part seconds are cut off, not rounded up: 59999 stays at 59 s with 999 left, while 60000 carries
// into one minute and leaves zeros below it.
TEST(TrainingTime, SplitsElapsedMilliseconds) {
  struct Case {
    int64_t elapsed;
    int32_t hours, minutes, seconds, milliseconds;
  } cases[] = {
      {3725500, 1, 2, 5, 500},  // 1 h 2 min 5.5 s
      {59999, 0, 0, 59, 999},  {60000, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {7, 0, 0, 0, 7},
  };
  for (const Case& c : cases) {
    const TrainingTime time = trainingTime(c.elapsed);
    EXPECT_EQ(time.clock.hours, c.hours) << c.elapsed;
    EXPECT_EQ(time.clock.minutes, c.minutes) << c.elapsed;
    EXPECT_EQ(time.clock.seconds, c.seconds) << c.elapsed;
    EXPECT_EQ(time.milliseconds, c.milliseconds) << c.elapsed;
  }
}

}  // namespace
