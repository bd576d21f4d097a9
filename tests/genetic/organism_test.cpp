#include "genetic/organism.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/random.h"
#include "support/replay.h"

namespace {

Organism create(Random& random, const std::vector<int32_t>& sizes) {
  return createOrganism(random, static_cast<int32_t>(sizes.size()), sizes.data());
}

// The gene the creation rule gives from the replayed draws.
Gene replayGene(Replay& replay) {
  // Draws are at most 32767, so doubling stays within 16 bits and gives 0 only for a draw of 0.
  uint16_t low = static_cast<uint16_t>(replay.next() * 2);
  while (low == 0) low = static_cast<uint16_t>(replay.next() * 2);
  uint16_t high = static_cast<uint16_t>(replay.next() * 2);
  while (high == 0) high = static_cast<uint16_t>(replay.next() * 2);
  return (static_cast<Gene>(high) << 16) | low;
}

TEST(Organism, ShapeFollowsLayerSizes) {
  // Each node after the first layer has one GeneVector, with a gene for every node of the layer
  // before and one for the bias. {3, 2, 1} gives two of 4 and one of 3. After a layer of size 0
  // the bias gene is left, but after a negative size the vector is empty.
  struct Case {
    std::vector<int32_t> sizes;
    std::vector<int32_t> vectorLengths;
  } cases[] = {
      {{3, 2, 1}, {4, 4, 3}},
      {{4, 0, 2}, {1, 1}},  // an empty hidden layer leaves only bias links after it
      {{2, -3, 1}, {0}},    // nor does a negative size give the next layer links
      {{5}, {}},
      {{}, {}},
      {{2, 3}, {3, 3, 3}},
  };
  Random random;
  for (const Case& c : cases) {
    Organism o = create(random, c.sizes);
    SCOPED_TRACE(testing::PrintToString(c.sizes));
    ASSERT_EQ(geneVectorCount(o), static_cast<int32_t>(c.vectorLengths.size()));
    int32_t total = 0;
    for (int32_t v = 0; v < geneVectorCount(o); ++v) {
      GeneVectorView view = geneVector(o, v);
      EXPECT_EQ(view.length, c.vectorLengths[v]);
      EXPECT_EQ(view.genes, o.genes.data() + total);
      for (int32_t p = 0; p < view.length; ++p, ++total) {
        // total is the index in the whole array, so geneAddress must undo what geneVector does:
        // index to vector and position.
        GeneAddress address = geneAddress(o, total);
        EXPECT_EQ(address.vectorIndex, v);
        EXPECT_EQ(address.position, p);
      }
    }
    EXPECT_EQ(geneCount(o), total);
    EXPECT_EQ(static_cast<int32_t>(o.genes.size()), total);
    EXPECT_EQ(o.fitness, -1.0f);
    EXPECT_EQ(o.age, 0);
    EXPECT_EQ(o.slot, -1);
  }
}

TEST(Organism, AddressesOfThreeTwoOne) {
  Random random;
  Organism o = create(random, {3, 2, 1});
  ASSERT_EQ(geneCount(o), 11);
  // The vectors start at 0, 4 and 8, so index 7 is still {1, 3} and index 8 begins the last
  // vector.
  const int32_t expected[11][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1},
                                   {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}};
  for (int32_t j = 0; j < 11; ++j) {
    GeneAddress a = geneAddress(o, j);
    EXPECT_EQ(a.vectorIndex, expected[j][0]) << j;
    EXPECT_EQ(a.position, expected[j][1]) << j;
  }
}

// Genes are drawn in position order, GeneVector after GeneVector, low half
// before high half, a zero half redrawn on the spot.
TEST(Organism, DrawsGenesInCreationOrder) {
  const uint32_t seeds[] = {
      99, seedForDraw(0, 1),  // the first low half is redrawn
      seedForDraw(0, 2),      // the first high half is redrawn
      seedForDraw(0, 3),      // the second gene's low half is redrawn
      seedForDraw(0, 4),      // the second gene's high half is redrawn
      seedForDraw(0, 6),      // the third gene's high half: the second pair of genes
  };
  for (uint32_t seed : seeds) {
    Random random{seed};
    Organism o = create(random, {2, 3, 2});
    Replay replay(seed);
    ASSERT_EQ(geneCount(o), 3 * 3 + 2 * 4);
    for (int32_t j = 0; j < geneCount(o); ++j) EXPECT_EQ(o.genes[j], replayGene(replay)) << j;
    EXPECT_EQ(nextRandom(random), replay.next()) << "seed " << seed;
  }
}

// Long GeneVectors meet redraws anywhere in them: thirty seeds of 6,201 genes
// each, about a third of them with a redraw somewhere, every gene as drawn one
// at a time.
TEST(Organism, LongGeneVectorsDrawAsOneGeneAtATime) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    Random random{seed * 2654435761u};
    Organism o = create(random, {60, 100, 1});
    Replay replay(seed * 2654435761u);
    for (int32_t j = 0; j < geneCount(o); ++j) ASSERT_EQ(o.genes[j], replayGene(replay)) << "seed " << seed << " gene " << j;
    EXPECT_EQ(nextRandom(random), replay.next()) << "seed " << seed;
  }
}

TEST(Organism, FreshGenesHaveEvenNonZeroHalves) {
  // The first draw is 0 here, so at least one redraw is certain to happen.
  Random random{seedForDraw(0, 1)};
  Organism o = create(random, {60, 40, 20, 1});
  for (Gene g : o.genes) {
    ASSERT_NE(geneNumerator(g), 0);
    ASSERT_NE(geneDenominator(g), 0);
    ASSERT_EQ(geneNumerator(g) % 2, 0);
    ASSERT_EQ(geneDenominator(g) % 2, 0);
  }
}

TEST(Organism, Random16DoublesTheDraw) {
  // A draw of 16384 gives 32768, which as a signed half is -32768; this is how doubled draws reach
  // negative numbers.
  const struct {
    int32_t draw;
    uint16_t word;
  } cases[] = {{0, 0}, {1, 2}, {16383, 32766}, {16384, 32768}, {32767, 65534}};
  for (const auto& c : cases) {
    Random random{seedForDraw(c.draw)};
    EXPECT_EQ(random16(random), c.word) << c.draw;
  }
}

TEST(Organism, GeneWeightIsNumeratorOverDenominator) {
  // Both halves carry a sign: 0x0002fffe is 2 / -2 = -1, and 0xfffdfff9 is -3 / -7, so the signs
  // cancel.
  const struct {
    Gene gene;
    float weight;
  } cases[] = {
      {0x00040002u, 2.0f},
      {0x0002fffeu, -1.0f},
      {0x80000002u, -16384.0f},
      {0x80000001u, -32768.0f},
      {0x00018000u, -1.0f / 32768.0f},
      {0x00010003u, 1.0f / 3.0f},
      {0xfffdfff9u, 3.0f / 7.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(geneWeight(c.gene), c.weight) << std::hex << c.gene;
  EXPECT_EQ(makeGene(4, 2), 0x00040002u);
  // A negative denominator must not spill its sign bits into the numerator above it.
  EXPECT_EQ(makeGene(-32768, -2), 0x8000fffeu);
}

TEST(Organism, CopyIsDeepAndUnscored) {
  Random random{5};
  Organism parent = create(random, {3, 2, 1});
  // Values a fresh organism does not have, so that the copy shows whether it was reset.
  parent.fitness = 0.8f;
  parent.age = 7;
  parent.slot = 4;
  const std::vector<Gene> before = parent.genes;

  Organism copy = copyOrganism(parent);
  EXPECT_EQ(copy.fitness, -1.0f);
  EXPECT_EQ(copy.age, 0);
  EXPECT_EQ(copy.slot, -1);
  EXPECT_EQ(geneVectorCount(copy), 3);
  EXPECT_EQ(geneCount(copy), 11);
  EXPECT_EQ(copy.genes, before);
  // Compares the tables themselves, so it holds whether or not the two organisms share one.
  EXPECT_EQ(*copy.vectorStart, *parent.vectorStart);

  // Changes one gene of the copy; the parent would change too if both used the same gene storage.
  copy.genes[4] ^= 0x00010000u;
  EXPECT_EQ(parent.genes, before);
}

}  // namespace
