#include "data/normalization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct VectorCase {
  int32_t method;
  std::vector<float> in;
  std::vector<float> out;
};

// Exact float32 results: every expected value is the float the arithmetic must round to.
TEST(Normalization, LoadTimeMethodsGiveExactValues) {
  const VectorCase cases[] = {
      {normalizationEnergy, {3.0f, 4.0f}, {0.6f, 0.8f}},
      {normalizationEnergy, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {normalizationEnergy, {-2.0f}, {-1.0f}},
      {normalizationRange, {2.0f, 4.0f, 6.0f}, {0.1f, 0.5f, 0.9f}},
      {normalizationRange, {6.0f, 2.0f, 4.0f}, {0.9f, 0.1f, 0.5f}},
      {normalizationRange, {7.0f, 7.0f, 7.0f}, {0.1f, 0.1f, 0.1f}},
      // Methods that work on the data set as a whole leave the vector alone at load.
      {normalizationNone, {3.0f, 4.0f}, {3.0f, 4.0f}},
      {normalizationMinMax, {3.0f, 4.0f}, {3.0f, 4.0f}},
      {normalizationZScore, {3.0f, 4.0f}, {3.0f, 4.0f}},
      {normalizationSigmoidal, {3.0f, 4.0f}, {3.0f, 4.0f}},
      {9, {3.0f, 4.0f}, {3.0f, 4.0f}},
  };
  for (const VectorCase& c : cases) {
    std::vector<float> v = c.in;
    normalizeVectorAtLoad(v.data(), static_cast<int32_t>(v.size()), c.method);
    EXPECT_EQ(v, c.out) << "method " << c.method;
  }
}

TEST(Normalization, RangeUsesOnlyTheGivenLength) {
  std::vector<float> v = {2.0f, 6.0f, 100.0f};
  scaleVectorToRange(v.data(), 2, 0.1f, 0.9f);
  EXPECT_EQ(v, (std::vector<float>{0.1f, 0.9f, 100.0f}));
}

// The expression is evaluated in double and rounded once; evaluated in float it
// would give 0.366666645 here (and 0.49999997 for the middle of (2, 4, 6)).
TEST(Normalization, RangeRoundsOnceFromDouble) {
  std::vector<float> v = {0.0f, 1.0f, 3.0f};
  scaleVectorToRange(v.data(), 3, rangeLowerBound, rangeUpperBound);
  EXPECT_EQ(v, (std::vector<float>{0.1f, 0.366666675f, 0.9f}));
}

TEST(Normalization, MinMaxIgnoresNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> v = {1.0f, nan, 3.0f, -2.0f, nan};
  float min = 0.0f, max = 0.0f;
  vectorMinMax(v.data(), static_cast<int32_t>(v.size()), min, max);
  EXPECT_EQ(min, -2.0f);
  EXPECT_EQ(max, 3.0f);
  vectorMinMax(v.data(), 1, min, max);
  EXPECT_EQ(min, 1.0f);
  EXPECT_EQ(max, 1.0f);
}

TEST(Normalization, NamesOfCodesOneToFour) {
  EXPECT_STREQ(normalizationNames(1), "minmax");
  EXPECT_STREQ(normalizationNames(2), "zscore");
  EXPECT_STREQ(normalizationNames(3), "sigmoidal");
  EXPECT_STREQ(normalizationNames(4), "energy");
  for (int32_t code : {0, 5, -1, 6}) EXPECT_EQ(normalizationNames(code), nullptr) << code;
}

}  // namespace
