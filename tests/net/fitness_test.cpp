/*
 * Checks evaluateNetwork with Samples whose single input comes out unchanged as the network's
 * output, so a test picks outputs and labels directly and the expected numbers can be worked by
 * hand. SetFixture turns a list of Items into a DataSet, and evaluate scores it under one
 * validation type. Several tests start from the same four-Sample list and vary its order, gaps,
 * labels or validation type. Comparisons are exact where the float32 steps must agree and near
 * where rounding may differ.
 */
#include "net/fitness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "net/propagate.h"
#include "support/builders.h"

namespace {

// One input neuron, one output neuron, identity everywhere: the output is the input.
Network identityNetwork() {
  Network network = networkOf({1, 1}, 0, 0);
  network.weights = {0.0f, 1.0f};  // bias, then the link from the input
  return network;
}

struct Item {
  int32_t label;  // -1: an empty slot
  // Doubles as the Sample's single input value, which identityNetwork passes through.
  float output;
};

// A set whose Samples have one value each (the wanted output), with labels and
// classIndex in order of first appearance, as loading builds them.
struct SetFixture {
  OwnedSet owned;
  DataSet& set = owned.set;

  explicit SetFixture(const std::vector<Item>& items) {
    for (const Item& item : items) {
      if (item.label < 0) {
        addEmptySlot(owned);
      } else {
        addSample(owned, {item.output}, item.label);
      }
    }
  }
};

EvaluationResult evaluate(const std::vector<Item>& items, int32_t validationType, float TH = 0.5f) {
  const Network network = identityNetwork();
  std::vector<float> work(propagateWorkSize(network));
  SetFixture fixture(items);
  EvaluationResult result;
  result.meanOutput1 = result.meanOutput2 = 99.0f;  // must be overwritten
  evaluateNetwork(network, fixture.set, TH, validationType, work.data(), result);
  return result;
}

// At threshold 0.5 the outputs 0.8 and 0.6 are TP, 0.3 is TN and 0.55 is FP, giving se 2/2, sp
// 1/2, ppv 2/3, npv 1/1 and acc 3/4.
const std::vector<Item> worked = {{1, 0.8f}, {1, 0.6f}, {2, 0.3f}, {2, 0.55f}};

void expectSameStatistics(const EvaluationResult& a, const EvaluationResult& b) {
  EXPECT_EQ(a.statistics.sensitivity, b.statistics.sensitivity);
  EXPECT_EQ(a.statistics.specificity, b.statistics.specificity);
  EXPECT_EQ(a.statistics.positivePredictive, b.statistics.positivePredictive);
  EXPECT_EQ(a.statistics.negativePredictive, b.statistics.negativePredictive);
  EXPECT_EQ(a.statistics.accuracy, b.statistics.accuracy);
}

}  // namespace

TEST(EvaluateNetwork, WorkedExample) {
  const EvaluationResult r = evaluate(worked, 0);
  EXPECT_EQ(r.counts.TP, 2);
  EXPECT_EQ(r.counts.FN, 0);
  EXPECT_EQ(r.counts.TN, 1);
  EXPECT_EQ(r.counts.FP, 1);
  EXPECT_EQ(r.statistics.sensitivity, 100.0f);
  EXPECT_EQ(r.statistics.specificity, 50.0f);
  EXPECT_NEAR(r.statistics.positivePredictive, 66.67f, 0.005f);
  EXPECT_EQ(r.statistics.negativePredictive, 100.0f);
  EXPECT_EQ(r.statistics.accuracy, 75.0f);
  EXPECT_EQ(r.meanOutput1, (0.8f + 0.6f) / 2.0f);
  EXPECT_EQ(r.meanOutput2, (0.3f + 0.55f) / 2.0f);
  EXPECT_NEAR(r.meanOutput1, 0.7f, 1e-6f);
  EXPECT_NEAR(r.meanOutput2, 0.425f, 1e-6f);

  // Squared errors summed in float32, in slot order.
  float sumSq = 0.0f;
  for (const Item& item : worked) {
    // Targets are 0.9 for class 1 and 0.1 for class 2. The errors 0.1, 0.3, -0.2 and -0.45 have
    // squares that sum to 0.3425; the mean 0.085625 inverts to about 11.679.
    const float d = (item.label == 1 ? 0.9f : 0.1f) - item.output;
    sumSq = sumSq + d * d;
  }
  EXPECT_EQ(r.fitness, 1.0f / (sumSq / 4.0f));
  EXPECT_NEAR(r.fitness, 11.679f, 0.001f);
}

struct RowCase {
  int32_t validationType;
  float fitness;  // of the worked example: se 1, sp 0.5, ppv 2/3, npv 1, acc 0.75
};

class FitnessRows : public testing::TestWithParam<RowCase> {};

TEST_P(FitnessRows, WorkedExample) {
  EXPECT_EQ(evaluate(worked, GetParam().validationType).fitness, GetParam().fitness);
}

const float ppv = 2.0f / 3.0f;
// The ratios are put into each row's formula: row 4 is the cube root of 1 * 0.5 * 0.75 = 0.375,
// and rows 7 and 8 are F-measures with beta 1.5 and 3, whose squares 2.25 and 9 give the factors
// 3.25 and 10.
INSTANTIATE_TEST_SUITE_P(ValidationTypes, FitnessRows,
                         testing::Values(RowCase{1, 0.75f}, RowCase{2, powf(0.5f, 0.5f)}, RowCase{3, powf(ppv, 0.5f)},
                                         RowCase{4, powf(0.375f, 0.33333334f)},
                                         RowCase{5, powf(0.5f * ppv * 0.75f, 0.2f)},
                                         RowCase{6, 2.0f * ppv / (1.0f + ppv)},
                                         RowCase{7, 3.25f * ppv / (1.0f + 2.25f * ppv)},
                                         RowCase{8, 10.0f * ppv / (1.0f + 9.0f * ppv)}));

TEST(FitnessRows, OtherCodesAreInverseMse) {
  const float mseFitness = evaluate(worked, 0).fitness;
  for (int32_t type : {9, -3, 100}) EXPECT_EQ(evaluate(worked, type).fitness, mseFitness) << type;
}

TEST(FitnessRows, ApproximateValues) {
  // Indexed by type; entry 0 is filler that the loop does not read. The decimals are written out,
  // so they check the formulas independently of the expressions used above.
  const float expected[] = {0, 0.75f, 0.7071068f, 0.8164966f, 0.7211248f, 0.7578583f, 0.8f, 0.8666667f, 0.952381f};
  for (int32_t type = 1; type <= 8; ++type) {
    EXPECT_NEAR(evaluate(worked, type).fitness, expected[type], 1e-6f) << type;
  }
}

TEST(EvaluateNetwork, OutputsAtThresholdAreClassTwo) {
  const std::vector<Item> atTH = {{1, 0.5f}, {1, 0.5f}, {2, 0.5f}, {2, 0.5f}};
  // Nothing is decided as class 1, which leaves FN 2 and TN 2: acc is 2/4, while ppv is 0/0 and
  // must give 0.
  const EvaluationResult r = evaluate(atTH, 1);
  EXPECT_EQ(r.counts.TP + r.counts.FP, 0);
  EXPECT_EQ(r.statistics.sensitivity, 0.0f);
  EXPECT_EQ(r.statistics.positivePredictive, 0.0f);
  EXPECT_EQ(r.fitness, 0.5f);  // acc
  // se and ppv are both 0, and these rows have one or both as a factor. For F1 and its variants
  // the denominator is 0 too, and the result must still be 0, not NaN.
  for (int32_t type = 2; type <= 8; ++type) EXPECT_EQ(evaluate(atTH, type).fitness, 0.0f) << type;
}

TEST(EvaluateNetwork, ClassTwoListedFirstGivesTheSameResult) {
  const std::vector<Item> swapped = {{2, 0.3f}, {2, 0.55f}, {1, 0.8f}, {1, 0.6f}};
  const EvaluationResult a = evaluate(worked, 0);
  const EvaluationResult b = evaluate(swapped, 0);
  expectSameStatistics(a, b);
  EXPECT_EQ(a.meanOutput1, b.meanOutput1);
  EXPECT_EQ(a.meanOutput2, b.meanOutput2);
  // Swapping the classes changes the order of the float32 sum of squares, so fitness may differ in
  // its last bits. Within a class the order is the same, so the means match exactly.
  EXPECT_NEAR(a.fitness, b.fitness, 1e-4f);
}

TEST(EvaluateNetwork, EmptySlotsTakeNoPart) {
  const std::vector<Item> gaps = {{-1, 0}, {1, 0.8f}, {-1, 0}, {1, 0.6f}, {2, 0.3f}, {-1, 0}, {2, 0.55f}, {-1, 0}};
  for (int32_t type = 0; type <= 8; ++type) {
    const EvaluationResult a = evaluate(worked, type);
    const EvaluationResult b = evaluate(gaps, type);
    expectSameStatistics(a, b);
    // Counting the four empty slots in n would halve the mse and double the fitness of type 0.
    EXPECT_EQ(a.fitness, b.fitness) << type;
    EXPECT_EQ(a.meanOutput1, b.meanOutput1);
    EXPECT_EQ(a.meanOutput2, b.meanOutput2);
  }
}

TEST(EvaluateNetwork, UnlabelledAndOtherLabelsCountOnlyInN) {
  // A label-0 and a label-3 Sample: no error term, no tally, but n is 6.
  std::vector<Item> items = worked;
  items.insert(items.begin() + 1, Item{0, 0.9f});
  items.push_back(Item{3, 0.2f});
  const EvaluationResult plain = evaluate(worked, 0);
  const EvaluationResult r = evaluate(items, 0);
  expectSameStatistics(plain, r);
  EXPECT_EQ(r.counts.TP + r.counts.TN + r.counts.FN + r.counts.FP, 4);
  EXPECT_EQ(r.meanOutput1, plain.meanOutput1);
  EXPECT_EQ(r.meanOutput2, plain.meanOutput2);
  // Solves fitness = 4 / sumSq for sumSq, about 0.3425. Dividing by 6 instead of 4 lowers the mse,
  // so fitness rises from about 11.68 to 17.52.
  const float sumSq = 4.0f / plain.fitness;  // mse = sumSq / 4
  EXPECT_NEAR(r.fitness, 6.0f / sumSq, 1e-3f);
  EXPECT_GT(r.fitness, plain.fitness);
}

TEST(EvaluateNetwork, FewerThanTwoLabelsGiveZeroMeans) {
  const EvaluationResult onlyOne = evaluate({{1, 0.8f}, {1, 0.7f}}, 0);
  EXPECT_EQ(onlyOne.meanOutput1, 0.75f);
  EXPECT_EQ(onlyOne.meanOutput2, 0.0f);
  EXPECT_EQ(onlyOne.statistics.sensitivity, 100.0f);

  const EvaluationResult onlyTwo = evaluate({{2, 0.2f}, {2, 0.4f}}, 0);
  EXPECT_EQ(onlyTwo.meanOutput1, 0.0f);
  EXPECT_NEAR(onlyTwo.meanOutput2, 0.3f, 1e-7f);

  // With no Sample tallied, accuracy is 0/0 and must give 0.
  const EvaluationResult unlabelled = evaluate({{0, 0.8f}, {0, 0.3f}}, 1);
  EXPECT_EQ(unlabelled.meanOutput1, 0.0f);
  EXPECT_EQ(unlabelled.meanOutput2, 0.0f);
  EXPECT_EQ(unlabelled.fitness, 0.0f);
}

// Every row of the table has its formula, and only those rows.
TEST(FitnessRows, Names) {
  const char* const expected[] = {
      "1/mse", "accuracy", "sqrt(se*sp)", "sqrt(se*ppv)", "cbrt(se*sp*acc)", "(se*sp*ppv*npv*acc)^(1/5)",
      "F1",    "F1.5",     "F3"};
  for (int32_t code = 0; code < 9; ++code) EXPECT_STREQ(fitnessMeasureName(code), expected[code]) << code;
  // Codes outside the table have no name, though evaluateNetwork still scores them as 1/mse.
  EXPECT_EQ(fitnessMeasureName(9), nullptr);
  EXPECT_EQ(fitnessMeasureName(-1), nullptr);
}
