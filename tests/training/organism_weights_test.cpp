#include "training/organism_weights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// The weights of a scoring pass go eight genes at a time: each one has the
// bits of geneWeight's quotient, for extreme halves of both signs, on every
// length around the step (a tail of 0 to 7 genes), and the network's own
// weights past the genes stay.
TEST(OrganismWeights, EveryWeightHasTheBitsOfGeneWeight) {
  const std::vector<Gene> extremes = {makeGene(-32768, 1), makeGene(32767, -32768), makeGene(-32768, -32768),
                                      makeGene(1, 32767),  makeGene(-1, -1),        makeGene(32767, 3),
                                      makeGene(-3, 7),     makeGene(12345, -321),   makeGene(2, -32767)};
  uint32_t state = 12345;
  for (int32_t hidden = 1; hidden <= 8; ++hidden) {
    Network network = networkOf({3, hidden, 1});
    // Two weights past the genes, which stay as the network has them.
    const size_t genes = network.weights.size();
    network.weights.push_back(0.75f);
    network.weights.push_back(-8.5f);
    Organism organism;
    for (size_t j = 0; j < genes; ++j) {
      state = state * 1664525u + 1013904223u;
      Gene gene = j < extremes.size() ? extremes[(j + static_cast<size_t>(hidden)) % extremes.size()] : state;
      if ((gene & 0xffffu) == 0) gene |= 1u;
      if ((gene >> 16) == 0) gene |= 1u << 16;
      organism.genes.push_back(gene);
    }
    std::vector<float> row(network.weights.size(), -1.0f);
    organismWeights(network, organism, row.data());
    for (size_t j = 0; j < genes; ++j) {
      const float expected = geneWeight(organism.genes[j]);
      EXPECT_EQ(std::memcmp(&row[j], &expected, sizeof expected), 0) << "gene " << j << " of " << genes;
    }
    EXPECT_EQ(row[genes], 0.75f);
    EXPECT_EQ(row[genes + 1], -8.5f);
  }
}

}  // namespace
