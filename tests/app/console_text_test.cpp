// Run mode's statistics lines and the record behind them follow the guards.
#include "text/console_text.h"

#include <gtest/gtest.h>

namespace {

struct StatisticsCase {
  ConfusionCounts counts;
  ClassStatistics expected;  // rounded to two decimals
  const char* printed;
};

class ClassStatisticsTable : public testing::TestWithParam<StatisticsCase> {};

TEST_P(ClassStatisticsTable, RecordAndPrintedLinesFollowTheGuards) {
  const StatisticsCase& c = GetParam();
  const ClassStatistics s = classStatistics(c.counts);
  EXPECT_NEAR(s.sensitivity, c.expected.sensitivity, 0.005);
  EXPECT_NEAR(s.specificity, c.expected.specificity, 0.005);
  EXPECT_NEAR(s.positivePredictive, c.expected.positivePredictive, 0.005);
  EXPECT_NEAR(s.negativePredictive, c.expected.negativePredictive, 0.005);
  EXPECT_NEAR(s.accuracy, c.expected.accuracy, 0.005);
  EXPECT_EQ(statisticsLinesText(c.counts), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Tallies, ClassStatisticsTable,
    testing::Values(StatisticsCase{{3, 5, 1, 1},
                                   {75.0f, 83.33f, 75.0f, 83.33f, 80.0f},
                                   "   sensitivity: 75.00\n   specificity: 83.33\n   +predictive: 75.00\n"
                                   "   -predictive: 83.33\n      accuracy: 80.00\n"},
                    // No true positives: sensitivity and +predictive are 0 and not printed.
                    StatisticsCase{{0, 6, 4, 0},
                                   {0.0f, 100.0f, 0.0f, 60.0f, 60.0f},
                                   "   specificity: 100.00\n   -predictive: 60.00\n      accuracy: 60.00\n"},
                    // Only class-1 Samples, all right: no true negatives.
                    StatisticsCase{{4, 0, 0, 0},
                                   {100.0f, 0.0f, 100.0f, 0.0f, 100.0f},
                                   "   sensitivity: 100.00\n   +predictive: 100.00\n      accuracy: 100.00\n"},
                    // All wrong: only the accuracy line, at 0.
                    StatisticsCase{{0, 0, 2, 3}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, "      accuracy: 0.00\n"},
                    StatisticsCase{{0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, ""}));

}  // namespace
