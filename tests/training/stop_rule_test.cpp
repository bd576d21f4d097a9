/*
 * Feeds class means and a tolerance to countStableEpoch by hand, then reads stableEpochs and
 * stopRuleFires, so the rule is tested without a training run. An epoch counts as stable when both
 * means lie within the tolerance of 0.9 and 0.1.
 */
#include "training/stop_rule.h"

#include <gtest/gtest.h>

namespace {

TEST(StopRule, FiresAfterFiveStableEpochsInARow) {
  StopRule rule;
  // The rule is asked before each count, so it must stay false at counts 0 to 4 and turn true at
  // 5.
  for (int epoch = 1; epoch <= 5; ++epoch) {
    EXPECT_FALSE(stopRuleFires(rule)) << epoch;
    countStableEpoch(rule, 0.88f, 0.13f, 0.05f);
  }
  EXPECT_EQ(rule.stableEpochs, 5);
  EXPECT_TRUE(stopRuleFires(rule));
}

TEST(StopRule, AMissRestartsTheCount) {
  StopRule rule;
  for (int epoch = 0; epoch < 4; ++epoch) countStableEpoch(rule, 0.9f, 0.1f, 0.05f);
  countStableEpoch(rule, 0.9f, 0.2f, 0.05f);  // class 2 too far off
  EXPECT_EQ(rule.stableEpochs, 0);
  countStableEpoch(rule, 0.7f, 0.1f, 0.05f);  // class 1 too far off
  EXPECT_EQ(rule.stableEpochs, 0);
  countStableEpoch(rule, 0.9f, 0.1f, 0.05f);
  EXPECT_EQ(rule.stableEpochs, 1);
  EXPECT_FALSE(stopRuleFires(rule));
}

TEST(StopRule, ToleranceBoundsAreInclusiveOnBothSides) {
  struct Case {
    float mean1, mean2, tolerance;
    int32_t stable;
  } cases[] = {
      {0.9f + 0.25f, 0.1f, 0.25f, 1},  // above the target
      {0.9f - 0.25f, 0.1f, 0.25f, 1}, {0.9f, 0.1f - 0.25f, 0.25f, 1},
      {0.9f, 0.1f + 0.25f, 0.25f, 1}, {0.9f, 0.1f, 0.0f, 1},    // exact targets with no tolerance
      {0.9f, 0.1000001f, 0.0f, 0},    {0.9f, 0.1f, -0.01f, 0},  // a negative tolerance is never met
  };
  // A fresh rule per case makes the count exactly 1 or 0.
  for (const Case& c : cases) {
    StopRule rule;
    countStableEpoch(rule, c.mean1, c.mean2, c.tolerance);
    EXPECT_EQ(rule.stableEpochs, c.stable) << c.mean1 << " " << c.mean2 << " " << c.tolerance;
  }
}

}  // namespace
