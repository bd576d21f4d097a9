/*
 * Tests crossover and mutation against the random draws behind them. One test compares whole
 * children with replayBreed over many seeds; the others choose a seed whose first draws force one
 * case and state the result by hand. Nearly all of them then compare the next draw of the
 * generator with that of a Replay, which shows that the code took exactly the expected number of
 * draws.
 */
#include "genetic/breeding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "genetic/breeding_replay.h"
#include "platform/random.h"
#include "support/replay.h"

namespace {

Organism create(const std::vector<int32_t>& sizes, uint32_t seed) {
  Random random{seed};
  return createOrganism(random, static_cast<int32_t>(sizes.size()), sizes.data());
}

// Parents whose genes tell at a glance which one a child's gene came from.
struct Parents {
  Organism a;
  Organism b;
};
// Both parents get the same shape, and their random genes are overwritten. The numerator names the
// parent, 1 for a and 2 for b. The denominator is the position plus one, so it is not zero.
Parents markedParents(const std::vector<int32_t>& sizes) {
  Parents p{create(sizes, 1), create(sizes, 1)};
  for (size_t j = 0; j < p.a.genes.size(); ++j) {
    p.a.genes[j] = makeGene(1, static_cast<int16_t>(j + 1));
    p.b.genes[j] = makeGene(2, static_cast<int16_t>(j + 1));
  }
  return p;
}

// One letter for each gene, read from the numerator; '?' marks a gene that neither parent could
// have given.
std::string sources(const Organism& child) {
  std::string s;
  for (Gene g : child.genes) s += geneNumerator(g) == 1 ? 'A' : geneNumerator(g) == 2 ? 'B' : '?';
  return s;
}

// Lengths 1, 1, 3, 2, 2, 2, 2, 5, 5: every short and long case of both operators.
const std::vector<int32_t> kMixedSizes = {0, 2, 1, 4, 2};

TEST(Breeding, ChildFollowsTheReplayedDraws) {
  const struct {
    int32_t crossoverChance;
    // The test is draw % chance == 0, so the sign does not matter: -1 mutates every time and -2 as
    // often as 2.
    int32_t mutationChance;
  } settings[] = {{2, 1}, {1, 1}, {0, 3}, {-3, -1}, {5, 1000}, {2, -2}, {3, 32767}};
  Organism a = create(kMixedSizes, 11);
  Organism b = create(kMixedSizes, 22);
  const std::vector<Gene> aGenes = a.genes, bGenes = b.genes;
  // The score and age are set so that a child which took them over from its parent would be
  // noticed.
  a.fitness = 0.7f;
  a.age = 3;
  for (const auto& s : settings) {
    const BreedingRates rates{s.crossoverChance, s.mutationChance};
    for (uint32_t seed = 0; seed < 300; ++seed) {
      Random random{seed};
      Organism child = breed(random, rates, a, b);
      // Into an Organism culled earlier (scored, of a larger or a smaller
      // shape): the same child from the same draws.
      Random again{seed};
      // The parents have 23 genes. {3, 5, 1} gives 5 * 4 + 6 = 26 and {1, 1} gives 2, so the spare
      // has to shrink on even seeds and grow on odd ones.
      Organism spare = create(seed % 2 == 0 ? std::vector<int32_t>{3, 5, 1} : std::vector<int32_t>{1, 1}, seed);
      spare.fitness = 0.3f;
      spare.age = 7;
      spare.slot = 4;
      breedInto(again, rates, a, b, spare);
      ASSERT_EQ(spare.genes, child.genes) << "seed " << seed;
      ASSERT_EQ(again.state, random.state) << "seed " << seed;
      EXPECT_EQ(spare.vectorStart, a.vectorStart);
      EXPECT_EQ(spare.fitness, -1.0f);
      EXPECT_EQ(spare.age, 0);
      EXPECT_EQ(spare.slot, -1);
      Replay replay(seed);
      ASSERT_EQ(child.genes, replayBreed(replay, a, b, s.crossoverChance, s.mutationChance))
          << "chances " << s.crossoverChance << "/" << s.mutationChance << " seed " << seed;
      // Equal genes alone would not reveal an extra or missing draw at the end; the next number
      // does.
      ASSERT_EQ(nextRandom(random), replay.next()) << "draw count, seed " << seed;
      EXPECT_EQ(child.fitness, -1.0f);
      EXPECT_EQ(child.age, 0);
    }
  }
  // Breeding may only read its parents, even after 300 seeds for each setting.
  EXPECT_EQ(a.genes, aGenes);
  EXPECT_EQ(b.genes, bGenes);
}

TEST(Breeding, CrossoverCutsAndDraws) {
  using Test = std::function<bool(const std::vector<int32_t>&)>;
  const struct {
    const char* name;
    bool twoPoint;
    int32_t length;
    Test draws;  // picks the seed
    const char* expected;
    int consumed;
  } cases[] = {
      {"one point, n 1", false, 1, [](auto&) { return true; }, "A", 0},
      {"one point, n 2", false, 2, [](auto&) { return true; }, "BA", 1},
      {"one point, cut 3 of 5", false, 5, [](auto& d) { return d[0] % 4 == 2; }, "BBBAA", 1},
      {"two point, n 2", true, 2, [](auto&) { return true; }, "AA", 0},
      {"two point, a 3 b 1", true, 5, [](auto& d) { return d[0] % 4 == 2 && d[1] % 4 == 0; }, "BAABB", 2},
      {"two point, b redrawn", true, 5, [](auto& d) { return d[0] % 4 == 1 && d[1] % 4 == 1 && d[2] % 4 == 3; },
       "BBAAB", 3},
      {"two point, n 3", true, 3, [](auto& d) { return d[0] % 2 != d[1] % 2; }, "BAB", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A single node after a layer of length - 1 nodes has that many links and a bias, hence one
    // GeneVector of the wanted length.
    Parents p = markedParents({c.length - 1, 1});
    // A cut is draw % (n - 1) + 1. For n = 5, remainders 2 and 0 give cuts 3 and 1, so a keeps
    // genes 1 and 2: "BAABB". Remainders 1, 1 and 3 give cut 2 twice, then 4 after one redraw:
    // "BBAAB" from three draws.
    const uint32_t seed = seedWhere(3, c.draws);
    Random random{seed};
    Organism child = copyOrganism(p.a);
    if (c.twoPoint) {
      twoPointCrossover(random, child, p.b, 0);
    } else {
      onePointCrossover(random, child, p.b, 0);
    }
    EXPECT_EQ(sources(child), c.expected);
    Replay replay(seed);
    for (int i = 0; i < c.consumed; ++i) replay.next();
    EXPECT_EQ(nextRandom(random), replay.next());
  }
}

// The chance draw is made for every GeneVector, even one too short to cut.
TEST(Breeding, ChanceDrawPrecedesLengthTest) {
  const struct {
    int32_t crossoverChance;
    int draws;  // operator + chance draws + mutation test
  } cases[] = {{2, 4}, {3, 4}, {1, 2}, {0, 2}, {-5, 2}};
  Parents p = markedParents({0, 2});  // two GeneVectors of one gene
  for (const auto& c : cases) {
    // Draws go up to 32767, below 40000, so the remainder is the draw itself.
    const BreedingRates rates{c.crossoverChance, 40000};  // mutates only on a draw of 0
    const int draws = c.draws;
    // The last draw is the mutation test. Keeping it from 0 rules out a mutation, which would
    // spoil the marks that sources reads.
    const uint32_t seed = seedWhere(draws, [&](auto& d) { return d[draws - 1] != 0; });
    Random random{seed};
    Organism child = breed(random, rates, p.a, p.b);
    EXPECT_EQ(sources(child), "AA");
    Replay replay(seed);
    for (int i = 0; i < draws; ++i) replay.next();
    EXPECT_EQ(nextRandom(random), replay.next()) << "crossover chance " << c.crossoverChance;
  }
}

TEST(Breeding, MutationDiscardsFlipsThatZeroAHalf) {
  // Bits 0 to 15 belong to the denominator and bits 16 to 31 to the numerator. A flip is dropped
  // only if it leaves one of them zero: bit 16 turns numerator 1 into 0 and is dropped, but turns
  // 3 into 2 and stays.
  const struct {
    Gene gene;
    int32_t bit;
    Gene expected;
  } cases[] = {
      {0x00050001u, 0, 0x00050001u},   // denominator 1 would become 0
      {0x80000002u, 31, 0x80000002u},  // numerator 0x8000 would become 0
      {0x00010002u, 16, 0x00010002u}, {0x00050001u, 1, 0x00050003u},
      {0x00050002u, 15, 0x00058002u},  // sign of the denominator
      {0x00030002u, 16, 0x00020002u}, {0x00030002u, 31, 0x80030002u},
  };
  for (const auto& c : cases) {
    Organism child = create({0, 1}, 1);  // a single gene
    child.genes[0] = c.gene;
    const int32_t bit = c.bit;
    // Draws: test, count (always 1), index (always 0), bit.
    const uint32_t seed = seedWhere(4, [&](auto& d) { return d[3] % 32 == bit; });
    Random random{seed};
    mutate(random, child, 1);
    EXPECT_EQ(child.genes[0], c.expected) << std::hex << c.gene << " bit " << std::dec << bit;
    Replay replay(seed);
    // A dropped flip is not drawn again, so each case takes four draws.
    for (int i = 0; i < 4; ++i) replay.next();
    EXPECT_EQ(nextRandom(random), replay.next());
  }
}

TEST(Breeding, OrganismWithoutGenesOnlyTakesTheTestDraws) {
  // A lone layer has no links, so the organism has no GeneVector and no gene.
  Organism empty = create({3}, 1);
  ASSERT_EQ(geneCount(empty), 0);
  Random random{77};
  // A chance of 1 passes the test every time. Mutation must then stop, because the next draws
  // would be taken modulo a count of zero.
  mutate(random, empty, 1);
  Replay replay(77);
  replay.next();
  EXPECT_EQ(nextRandom(random), replay.next());

  BreedingRates rates;
  rates.mutationChance = 1;
  Organism other = create({3}, 2);
  random = Random{78};
  Organism child = breed(random, rates, empty, other);
  EXPECT_TRUE(child.genes.empty());
  Replay replay2(78);
  replay2.next();  // operator
  replay2.next();  // mutation test
  EXPECT_EQ(nextRandom(random), replay2.next());
}

}  // namespace
