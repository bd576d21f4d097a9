/*
 * Checks the steps from an output to a class, from label and class to the four counts, and from
 * counts to ratios and percentages, with exact comparisons.
 */
#include "net/class_statistics.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DecideClass, OnlyStrictlyAboveThresholdIsClassOne) {
  EXPECT_EQ(decideClass(0.5000001f, 0.5f), 1);
  EXPECT_EQ(decideClass(0.5f, 0.5f), 2);
  EXPECT_EQ(decideClass(0.2f, 0.5f), 2);
  // A comparison with NaN is false, so NaN is not above the threshold and falls to class 2.
  EXPECT_EQ(decideClass(std::nanf(""), 0.5f), 2);
  EXPECT_EQ(decideClass(-1.0f, -2.0f), 1);
}

TEST(TallyDecision, CountsOnlyLabelsOneAndTwo) {
  ConfusionCounts c;
  tallyDecision(c, 1, 1);
  tallyDecision(c, 1, 2);
  tallyDecision(c, 1, 2);
  tallyDecision(c, 2, 2);
  tallyDecision(c, 2, 2);
  tallyDecision(c, 2, 2);
  tallyDecision(c, 2, 1);
  tallyDecision(c, 2, 1);
  tallyDecision(c, 2, 1);
  tallyDecision(c, 2, 1);
  // Labels 0, 3 and -1 must leave all four counts unchanged, whatever the decision.
  tallyDecision(c, 0, 1);
  tallyDecision(c, 3, 2);
  tallyDecision(c, -1, 1);
  EXPECT_EQ(c.TP, 1);
  EXPECT_EQ(c.FN, 2);
  EXPECT_EQ(c.TN, 3);
  EXPECT_EQ(c.FP, 4);
}

TEST(ClassStatistics, PercentIsTheFloatRatioTimesHundred) {
  // 2/3 as float32 times 100.0f in float32, not 200/3.
  ConfusionCounts c{2, 1, 0, 1};
  const float ratio = 2.0f / 3.0f;
  EXPECT_EQ(classStatistics(c).positivePredictive, ratio * 100.0f);
  EXPECT_EQ(classRatios(c).positivePredictive, ratio);
}
