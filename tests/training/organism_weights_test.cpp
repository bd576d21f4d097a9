#include "training/organism_weights.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/builders.h"
#include "training/population_scorer.h"

namespace {

TEST(ApplyOrganism, GenesBecomeWeightsInLinkOrder) {
  // Layer sizes 3, 2, 1: 2 x 4 + 1 x 3 = 11 weights; the input coefficients stay.
  Network network = networkOf({3, 2, 1}, 0, 1, {0.5f, 0.25f, 2.0f}, {3.0f, 4.0f, 5.0f});
  ASSERT_EQ(network.weights.size(), 11u);

  Organism organism;
  for (int16_t j = 0; j < 11; ++j) organism.genes.push_back(makeGene(static_cast<int16_t>(2 * (j + 1)), 4));
  organism.genes[10] = makeGene(2, -2);
  organism.genes[0] = makeGene(4, 2);
  applyOrganism(network, organism);

  std::vector<float> expected;
  for (int j = 0; j < 11; ++j) expected.push_back(static_cast<float>(j + 1) / 2.0f);
  expected[0] = 2.0f;
  expected[10] = -1.0f;
  EXPECT_EQ(network.weights, expected);
  EXPECT_EQ(network.shifts, (std::vector<float>{0.5f, 0.25f, 2.0f}));
  EXPECT_EQ(network.scales, (std::vector<float>{3.0f, 4.0f, 5.0f}));

  // The weights a scoring pass takes for the Organism are the very same.
  std::vector<float> row(network.weights.size(), -1.0f);
  organismWeights(networkOf({3, 2, 1}), organism, row.data());
  EXPECT_EQ(row, expected);
}

}  // namespace
