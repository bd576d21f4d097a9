#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, FixedForTestsThenRunsOn) {
  fixClockForTesting(1234u, 5678);
  EXPECT_EQ(calendarSeconds(), 1234u);
  EXPECT_EQ(tickMilliseconds(), 5678);
  releaseClockForTesting();
  int64_t first = tickMilliseconds();
  EXPECT_GE(tickMilliseconds(), first);
  EXPECT_GT(calendarSeconds(), 1234u);
}
