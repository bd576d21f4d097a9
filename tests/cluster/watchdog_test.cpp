// The rules by which a rank of a job decides that another stopped, tried on a
// clock of the test's own (milliseconds).
#include "cluster/watchdog.h"

#include <gtest/gtest.h>

namespace {

// Work from `from` to `until`, then a wait beginning there.
void work(Watchdog& watchdog, int64_t from, int64_t until) {
  stopWaiting(watchdog, from);
  startWaiting(watchdog, until);
}

TEST(Watchdog, IsPatientForAMinuteAtLeast) {
  Watchdog watchdog;
  startWaiting(watchdog, 5);  // the first wait: no work measured yet
  EXPECT_EQ(patienceMs(watchdog), 60000);
  EXPECT_EQ(graceMs(watchdog), 5000);
  work(watchdog, 10, 110);  // epochs of 100 ms
  work(watchdog, 200, 300);
  EXPECT_EQ(watchdog.longestWorkMs, 100);
  EXPECT_EQ(patienceMs(watchdog), 60000);
}

TEST(Watchdog, GrowsWithTheLongestStretchOfWorkAndNeverShrinks) {
  Watchdog watchdog;
  work(watchdog, 0, 30000);  // a load of 30 s
  EXPECT_EQ(patienceMs(watchdog), 600000);
  EXPECT_EQ(graceMs(watchdog), 60000);
  work(watchdog, 31000, 31100);  // then short epochs
  EXPECT_EQ(patienceMs(watchdog), 600000);
  work(watchdog, 40000, 85000);  // a slower one
  EXPECT_EQ(patienceMs(watchdog), 900000);
}

TEST(Watchdog, TimeSpentWaitingIsNotWork) {
  Watchdog watchdog;
  work(watchdog, 0, 50);
  stopWaiting(watchdog, 500000);  // a wait of 500 s, then 50 ms of work
  startWaiting(watchdog, 500050);
  EXPECT_EQ(watchdog.longestWorkMs, 50);
}

TEST(Watchdog, TheStartOfAJobIsBoundedAndRankZeroSpeaksFirst) {
  EXPECT_EQ(startBoundSeconds(0), 60);
  EXPECT_EQ(startBoundSeconds(-1), 60);  // a launcher that did not say
  EXPECT_GT(startBoundSeconds(1), startBoundSeconds(0) + 15);
  EXPECT_EQ(startBoundSeconds(7), startBoundSeconds(1));
}

TEST(Watchdog, BlamesTheLowestSilentRankAndTheLowestAnsweringOneSaysIt) {
  struct Case {
    std::vector<char> answered;
    int stopped;
    int speaker;
  };
  const Case cases[] = {
      {{1, 0, 1}, 1, 0},     // rank 1 stopped: rank 0 says so
      {{0, 1, 1, 1}, 0, 1},  // rank 0 stopped: rank 1 says so
      {{1, 1, 0, 0}, 2, 0},  // two stopped: the first is named
      {{1, 1, 1}, -1, 0},    // all answer: nobody is blamed
      {{0, 0, 1}, 0, 2},
  };
  for (const Case& c : cases) {
    const Verdict verdict = judgeAnswers(c.answered);
    EXPECT_EQ(verdict.stopped, c.stopped);
    EXPECT_EQ(verdict.speaker, c.speaker);
  }
}

}  // namespace
