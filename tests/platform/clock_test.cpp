#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, TicksNeverGoBackAndTheCalendarIsNow) {
  const int64_t first = tickMilliseconds();
  EXPECT_GE(tickMilliseconds(), first);
  EXPECT_GT(calendarSeconds(), 1767225600u);  // later than the start of 2026
}
