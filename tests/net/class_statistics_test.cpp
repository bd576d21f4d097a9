#include "net/class_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Everything written to the stream by printStatisticsLines.
std::string printedLines(const ConfusionCounts& counts) {
  std::FILE* stream = std::tmpfile();
  printStatisticsLines(counts, stream);
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  return text;
}

}  // namespace

TEST(DecideClass, OnlyStrictlyAboveThresholdIsClassOne) {
  EXPECT_EQ(decideClass(0.5000001f, 0.5f), 1);
  EXPECT_EQ(decideClass(0.5f, 0.5f), 2);
  EXPECT_EQ(decideClass(0.2f, 0.5f), 2);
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
  tallyDecision(c, 0, 1);
  tallyDecision(c, 3, 2);
  tallyDecision(c, -1, 1);
  EXPECT_EQ(c.TP, 1);
  EXPECT_EQ(c.FN, 2);
  EXPECT_EQ(c.TN, 3);
  EXPECT_EQ(c.FP, 4);
}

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
  EXPECT_EQ(printedLines(c.counts), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Tallies, ClassStatisticsTable,
    testing::Values(
        StatisticsCase{{3, 5, 1, 1},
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

TEST(ClassStatistics, PercentIsTheFloatRatioTimesHundred) {
  // 2/3 as float32 times 100.0f in float32, not 200/3.
  ConfusionCounts c{2, 1, 0, 1};
  const float ratio = 2.0f / 3.0f;
  EXPECT_EQ(classStatistics(c).positivePredictive, ratio * 100.0f);
  EXPECT_EQ(classRatios(c).positivePredictive, ratio);
}
