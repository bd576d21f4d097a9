/*
 * Checks the genetic operators against slow, literal models of the same rules. The tested code
 * draws from a Random and the model from a Replay of the same seed, so equal results followed by
 * an equal next draw show that both used the same draws in the same order. The small models build
 * on each other: plainBreed makes one child from them, and evolveByTheRule makes a whole step from
 * plainBreed. Step tests score two twin populations alike, advance both and compare them field by
 * field. Other tests use fixed cases with worked results.
 */
#include "genetic/operators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/population.h"
#include "platform/random.h"
#include "support/replay.h"

namespace {

// Comparing bits lets a NaN equal an identical NaN and tells -0 from 0, which == on floats does
// not.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// ---------------------------------------------------------------- plain readings

// Each operator as its comment states it, one value at a time, drawing from a
// Replay (an independent copy of the generator).

int32_t plainIndex(Replay& replay, uint32_t m) {  // shuffleIndex, written out
  // One draw has 15 bits, so r covers 0 to 32767 and more draws are joined on while that span is
  // below m. m = 5 takes one draw and m = 40000 takes two, with a span of 1073741823. A third draw
  // wraps the span to 0xffffffff, which ends the loop. m must not be 0, because of the final
  // remainder.
  uint32_t r = static_cast<uint32_t>(replay.next());
  uint32_t span = 32767u;
  while (span < m && span != 0xffffffffu) {
    r = r * 32768u + static_cast<uint32_t>(replay.next());
    span = span * 32768u + 32767u;
  }
  return static_cast<int32_t>(r % m);
}

// Four draws of 0 to 32767 have a mean sum of 65534 and a standard deviation of about 18918, so
// the result has mean 0 and spread 1. It cannot leave about -3.46 to 3.46.
float plainStep(Replay& replay) {
  int32_t sum = replay.next() + replay.next() + replay.next() + replay.next();
  return static_cast<float>(sum - 65534) / 18918.0f;
}

// Gives size times 2 to the power level / 4, with the level held to -40 to 40, a factor between
// 1/1024 and 1024.
float plainScale(float size, int32_t level) {
  level = std::clamp(level, -40, 40);
  double factor = 1.0;
  const float quarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};
  // Rounding down, not toward zero, keeps the remainder in 0 to 3 for negative levels too: level
  // -5 gives q = -2 and remainder 3, so 1.68179283 / 4.
  int32_t q = static_cast<int32_t>(std::floor(level / 4.0));
  for (int32_t i = 0; i < std::abs(q); ++i) factor = q > 0 ? factor * 2.0 : factor / 2.0;
  // The product with the quarter step is rounded to float before the power of two is applied in
  // double. The test compares bits, so this order matters.
  return static_cast<float>(static_cast<double>(size * quarter[level - 4 * q]) * factor);
}

// Writes w as a fraction of two 16-bit halves, with the largest denominator that keeps the
// numerator within 32767. For -7.25 the denominator is 4519 and the product -32762.75 rounds to
// -32763.
Gene plainGeneFor(float w) {
  // NaN must leave here: further down it would reach a cast to int, which is undefined for it.
  if (std::isnan(w) || w >= 32767.0f) return makeGene(32767, 1);
  if (w <= -32767.0f) return makeGene(-32767, 1);
  // The floor of 1 holds the denominator to 32767 for small weights, so that it fits its 16 bits.
  float m = std::max(1.0f, std::fabs(w));
  int32_t den = static_cast<int32_t>(32767.0f / m);
  float x = w * static_cast<float>(den);
  // Round half to even, by hand.
  float f = std::floor(x);
  float frac = x - f;
  int32_t num = static_cast<int32_t>(f);
  // For 0.5 the product is 16383.5; the odd 16383 moves up to 16384. Testing != 0 rather than == 1
  // also works for negative odd numbers, whose remainder is -1.
  if (frac > 0.5f || (frac == 0.5f && num % 2 != 0)) num += 1;
  num = std::clamp(num, -32767, 32767);
  // A numerator of 0 is not allowed, so tiny weights become 1/32767 or -1/32767. signbit also
  // tells -0 from 0, which a comparison would not.
  if (num == 0) num = std::signbit(w) ? -1 : 1;
  return makeGene(static_cast<int16_t>(num), static_cast<int16_t>(den));
}

// The child breedWith must give, from replayed draws.
Organism plainBreed(Replay& replay, int32_t crossoverChance, int32_t mutationChance, const GeneticOperators& ops,
                    int32_t populationLevel, const Organism& a, const Organism& b) {
  // The child starts as a copy of a and takes genes from b below, so a GeneVector that is skipped
  // keeps a's genes.
  Organism child = a;
  child.fitness = -1.0f;
  child.age = 0;
  child.slot = -1;
  child.parentFitness = a.fitness;
  const bool uniform = ops.crossover == CrossoverKind::uniform;
  // One draw settles the kind of cut for the whole child, not for each GeneVector. Uniform
  // crossover skips this draw, so the order of the && matters.
  const bool twoPoint = !uniform && replay.next() % 2 == 1;
  for (int32_t c = 0; c < geneVectorCount(a); ++c) {
    const int32_t start = (*a.vectorStart)[c];
    const int32_t n = (*a.vectorStart)[c + 1] - start;
    // A chance of 1 or less crosses each GeneVector without a draw; a chance of 2 crosses on even
    // draws, about half the time.
    if (crossoverChance > 1 && replay.next() % crossoverChance != 0) continue;
    std::vector<bool> fromB(n, false);
    if (uniform) {
      int32_t r = 0;
      for (int32_t p = 0; p < n; ++p) {
        // One draw supplies 15 bits, one for each gene, so genes 0, 15, 30 and so on start a new
        // draw. A GeneVector of 16 genes takes two.
        if (p % 15 == 0) r = replay.next();
        fromB[p] = ((r >> (p % 15)) & 1) == 1;
      }
    } else if (!twoPoint) {
      // A single gene has no inner place to cut. Leaving before the draw keeps the draws in step
      // and avoids a remainder by 0.
      if (n < 2) continue;
      int32_t cut = replay.next() % (n - 1) + 1;
      for (int32_t p = 0; p < cut; ++p) fromB[p] = true;
    } else {
      // Two different cuts need at least 3 genes; with 2 the only cut is 1, and the redraw of y
      // would not end.
      if (n < 3) continue;
      int32_t x = replay.next() % (n - 1) + 1;
      int32_t y = replay.next() % (n - 1) + 1;
      while (y == x) y = replay.next() % (n - 1) + 1;
      // The outer parts come from b and the middle stays a's: with 5 genes and cuts at 2 and 4,
      // genes 0, 1 and 4 are b's.
      for (int32_t p = 0; p < n; ++p) fromB[p] = p < std::min(x, y) || p >= std::max(x, y);
    }
    for (int32_t p = 0; p < n; ++p) {
      if (fromB[p]) child.genes[start + p] = b.genes[start + p];
    }
  }
  // The level moves by -1, 0 or 1 from a's level, and it does so before the mutation draw. The
  // draw is spent even when no mutation follows, and a mutation already uses the new level.
  if (ops.stepRule == StepRule::selfAdaptive) child.stepLevel = std::clamp(a.stepLevel + replay.next() % 3 - 1, -40, 40);
  // Chances of 1 and -1 both give remainder 0, so the child is mutated each time.
  if (replay.next() % mutationChance != 0) return child;
  if (ops.mutation == MutationKind::bitFlip) {
    if (geneCount(child) == 0) return child;
    // There are at most as many attempts as GeneVectors, and at least one.
    int32_t attempts = replay.next() % geneVectorCount(child) + 1;
    for (int32_t i = 0; i < attempts; ++i) {
      int32_t index = replay.next() % geneCount(child);
      int32_t bit = replay.next() % 32;
      Gene flipped = child.genes[index] ^ (1u << bit);
      // A flip that would leave either 16-bit half at 0 is dropped, such as bit 2 of a half that
      // holds 4. The attempt still counts and its two draws are spent.
      if ((flipped & 0xffffu) != 0 && (flipped >> 16) != 0) child.genes[index] = flipped;
    }
    return child;
  }
  // The self-adaptive rule uses the child's own level, one-fifth the population's, and fixed uses
  // 0, which leaves the step size as it is.
  int32_t level = ops.stepRule == StepRule::selfAdaptive ? child.stepLevel
                  : ops.stepRule == StepRule::oneFifth   ? populationLevel
                                                         : 0;
  float scale = plainScale(ops.stepSize, level);
  if (geneVectorCount(child) == 0) return child;
  // Mutation moves one whole GeneVector, four draws to a gene. The choice may fall on an empty
  // one, and then no gene changes.
  int32_t c = plainIndex(replay, static_cast<uint32_t>(geneVectorCount(child)));
  for (int32_t j = (*child.vectorStart)[c]; j < (*child.vectorStart)[c + 1]; ++j) {
    Gene& g = child.genes[j];
    float w = static_cast<float>(geneNumerator(g)) / static_cast<float>(geneDenominator(g));
    float moved = w + scale * plainStep(replay);
    g = plainGeneFor(moved);
  }
  return child;
}

// The generator is local, so making parents does not shift the draws under test.
Organism create(const std::vector<int32_t>& sizes, uint32_t seed) {
  Random random{seed};
  return createOrganism(random, static_cast<int32_t>(sizes.size()), sizes.data());
}

// ---------------------------------------------------------------- single operators

TEST(Operators, GeneForWeightHoldsTheGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float w;
    int16_t numerator, denominator;
  } cases[] = {
      {0.5f, 16384, 32767},   // 16383.5 rounds to the even 16384
      {1.0f, 32767, 32767},  {-1.0f, -32767, 32767}, {2.0f, 32766, 16383},
      {0.0f, 1, 32767},      {-0.0f, -1, 32767},     {1e-6f, 1, 32767},
      {-1e-6f, -1, 32767},   {40000.0f, 32767, 1},   {-40000.0f, -32767, 1},
      {32766.5f, 32766, 1},  {nan, 32767, 1},        {inf, 32767, 1},
      {-inf, -32767, 1},     {3.0f, 32766, 10922},   {-7.25f, -32763, 4519},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    const Gene g = geneForWeight(c.w);
    EXPECT_EQ(geneNumerator(g), c.numerator);
    EXPECT_EQ(geneDenominator(g), c.denominator);
    EXPECT_EQ(g, plainGeneFor(c.w));
  }
  // Everywhere: the plain reading, non-zero halves, and within one grid step.
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // The exponent runs from -18 to 15, so weights reach from far below one grid step to just past
    // the limit of 32767.
    const float w = std::ldexp(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng), static_cast<int>(rng() % 34) - 18);
    const Gene g = geneForWeight(w);
    ASSERT_EQ(g, plainGeneFor(w)) << w;
    ASSERT_NE(geneNumerator(g), 0);
    ASSERT_NE(geneDenominator(g), 0);
    // Beyond this limit the weight is held at the end of the range and its error has no such
    // bound. Near w = 3 the bound is about 4/32767.
    if (std::fabs(w) < 32767.0f) {
      ASSERT_LE(std::fabs(geneWeight(g) - w), std::max(1.0f, std::fabs(w)) / 32767.0f * 1.01f + 1.0f / 32767.0f) << w;
    }
  }
}

TEST(Operators, StepScaleAndStepDrawFollowTheirRules) {
  const struct {
    int32_t level;
    float expected;
  } levels[] = {{0, 0.1f},        {4, 0.2f},         {-4, 0.05f},   {8, 0.4f},
                {1, 0.1f * 1.18920712f}, {-1, 0.1f * 1.68179283f / 2}, {40, 102.4f}, {100, 102.4f},
                {-40, 0.1f / 1024}, {-100, 0.1f / 1024}, {-5, 0.1f * 1.68179283f / 4}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.level);
    // The model must match to the bit; the table's products may round differently, so they are
    // compared within a few units in the last place.
    EXPECT_EQ(bitsOf(stepScale(0.1f, c.level)), bitsOf(plainScale(0.1f, c.level)));
    EXPECT_FLOAT_EQ(stepScale(0.1f, c.level), c.expected);
  }
  for (uint32_t seed : {0u, 1u, 77u, 123456789u, 0xffffffffu}) {
    Random random{seed};
    Replay replay(seed);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(bitsOf(stepDraw(random)), bitsOf(plainStep(replay)));
  }
  // The extremes of the sum: four draws of 0, four of 32767.
  Random low{seedWhere(4, [](const std::vector<int32_t>& d) { return d[0] + d[1] + d[2] + d[3] < 2000; })};
  // A sum below 2000 puts the step under (2000 - 65534) / 18918, about -3.36.
  EXPECT_LT(stepDraw(low), -3.3f);
  Random mean{0};
  double sum = 0, squares = 0;
  for (int i = 0; i < 40000; ++i) {
    double z = stepDraw(mean);
    sum += z;
    squares += z * z;
  }
  // With 40000 draws the mean's standard error is about 0.005, so 0.03 leaves ample room, and the
  // fixed seed makes the result repeatable.
  EXPECT_NEAR(sum / 40000, 0.0, 0.03);
  EXPECT_NEAR(std::sqrt(squares / 40000), 1.0, 0.03);
}

TEST(Operators, TournamentTakesTheFittestPickFirstOfEqual) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> tables = {
      {0.1f, 0.7f, 0.4f, 0.9f}, {1, 1, 1, 1, 1}, {nan, 0.2f, nan}, {nan, nan}, {3, -1, 2, 3, 0, 5, 5, 1}};
  for (const auto& fitness : tables) {
    Population p;
    // Only fitness is set, as the model of the choice reads nothing else; the tables cover ties,
    // NaN among numbers and NaN alone.
    for (float f : fitness) {
      auto o = std::make_unique<Organism>();
      o->fitness = f;
      p.organisms.push_back(std::move(o));
    }
    for (int32_t size : {2, 3, 7}) {
      for (uint32_t seed = 0; seed < 200; ++seed) {
        Random random{seed};
        Replay replay(seed);
        int32_t winner = -1;
        for (int32_t i = 0; i < size; ++i) {
          int32_t pick = plainIndex(replay, static_cast<uint32_t>(fitness.size()));
          // The strict comparison keeps the first of equal picks. A number replaces a NaN through
          // the last clause, since comparing with NaN is false; if each pick is NaN, the first
          // stays.
          bool better = winner < 0 || fitness[pick] > fitness[winner] ||
                        (std::isnan(fitness[winner]) && !std::isnan(fitness[pick]));
          if (better) winner = pick;
        }
        // Comparing pointers catches a tie given to the wrong Organism, which equal fitness would
        // hide.
        ASSERT_EQ(tournamentParent(random, p, size), p.organisms[winner].get()) << seed;
        ASSERT_EQ(nextRandom(random), replay.next());
      }
    }
  }
  Population empty;
  Random random{3};
  EXPECT_EQ(tournamentParent(random, empty, 2), nullptr);
  // An empty population must give null without using a draw.
  EXPECT_EQ(random.state, 3u);
}

TEST(Operators, TournamentReachesEveryOrganismOfALargePopulation) {
  // Beyond 32768 Organisms a pick takes two draws, so the last ones are reachable.
  Population p;
  // Fitness equals the index, so the best winner shows how far the picks reach. About 18 percent
  // of picks lie above 32768, so 200 tournaments suffice.
  for (int i = 0; i < 40000; ++i) {
    auto o = std::make_unique<Organism>();
    o->fitness = static_cast<float>(i);
    p.organisms.push_back(std::move(o));
  }
  Random random{9};
  float best = 0;
  for (int i = 0; i < 200; ++i) best = std::max(best, tournamentParent(random, p, 2)->fitness);
  EXPECT_GT(best, 32768.0f);
}

// breedWith against its plain reading, for every choice of operators, on parents
// of mixed GeneVector lengths (1 to 16 genes, so that uniform crossover takes a
// second draw), with chance settings that skip and that force.
TEST(Operators, BreedingFollowsTheReplayedDraws) {
  // 16 genes need a second uniform draw, 3 are the fewest for two cuts, 2 allow one cut only, and
  // 0 and 1 allow none.
  const std::vector<int32_t> sizes = {16, 2, 0, 3, 1};
  Organism a = create(sizes, 11);
  Organism b = create(sizes, 22);
  a.fitness = 0.75f;
  a.stepLevel = 3;
  GeneticState state;
  // Differs from a's level of 3, so a step rule that reads the wrong level shows up.
  state.stepLevel = -6;
  for (CrossoverKind crossover : {CrossoverKind::cuts, CrossoverKind::uniform}) {
    for (MutationKind mutation : {MutationKind::bitFlip, MutationKind::step}) {
      for (StepRule rule : {StepRule::fixed, StepRule::selfAdaptive, StepRule::oneFifth}) {
        // The adaptive rules belong to step mutation; operatorsRefusal turns this pairing down.
        if (mutation == MutationKind::bitFlip && rule != StepRule::fixed) continue;
        for (const auto& [crossoverChance, mutationChance] : std::vector<std::pair<int32_t, int32_t>>{
                 {1, 1}, {2, 1}, {3, 2}, {0, -1}, {2, 1000}}) {
          GeneticOperators ops;
          ops.crossover = crossover;
          ops.mutation = mutation;
          ops.stepRule = rule;
          ops.stepSize = 0.05f;
          for (uint32_t seed = 0; seed < 60; ++seed) {
            Random random{seed};
            Replay replay(seed);
            Organism child;
            breedWith(random, BreedingRates{crossoverChance, mutationChance}, ops, state, a, b, child);
            const Organism expected = plainBreed(replay, crossoverChance, mutationChance, ops, state.stepLevel, a, b);
            ASSERT_EQ(child.genes, expected.genes) << "seed " << seed;
            ASSERT_EQ(child.stepLevel, expected.stepLevel);
            ASSERT_EQ(child.parentFitness, 0.75f);
            ASSERT_EQ(child.fitness, -1.0f);
            ASSERT_EQ(child.age, 0);
            // One more draw from each side proves that breeding used the same number of draws,
            // even where the genes agree.
            ASSERT_EQ(nextRandom(random), replay.next()) << "seed " << seed;
          }
        }
      }
    }
  }
}

// With its default operators, breedWith must give the genes and generator state of breedInto. The
// chances 2 and 3 make both the taken and the skipped branches occur over the seeds.
TEST(Operators, ToolChoicesBreedAsTheTool) {
  const std::vector<int32_t> sizes = {5, 3, 1};
  Organism a = create(sizes, 1), b = create(sizes, 2);
  for (uint32_t seed = 0; seed < 300; ++seed) {
    Random r1{seed}, r2{seed};
    Organism x, y;
    breedInto(r1, BreedingRates{2, 3}, a, b, x);
    breedWith(r2, BreedingRates{2, 3}, GeneticOperators{}, GeneticState{}, a, b, y);
    ASSERT_EQ(x.genes, y.genes);
    ASSERT_EQ(r1.state, r2.state);
  }
}

// ---------------------------------------------------------------- the step

std::unique_ptr<Organism> copyOf(const Organism& o) { return std::make_unique<Organism>(o); }

// Organisms are owned through unique_ptr, so each is copied into a new one and the twins can be
// scored and bred apart. Fields are listed by hand: one added to Population that affects a step
// belongs here too.
Population copyPopulation(const Population& p) {
  Population q;
  q.crossoverChance = p.crossoverChance, q.mutationChance = p.mutationChance, q.baseSize = p.baseSize;
  q.age = p.age, q.meanAge = p.meanAge, q.totalFitness = p.totalFitness;
  q.survivorCount = p.survivorCount, q.birthQuota = p.birthQuota, q.survivorLimit = p.survivorLimit;
  for (const auto& o : p.organisms) q.organisms.push_back(copyOf(*o));
  return q;
}

// The sizes are compared first because the loop indexes y by x's count. Fitness goes through
// bitsOf, since a NaN total would not equal itself. An ASSERT here ends this helper, not the
// calling test.
void expectSame(const Population& x, const Population& y, int step) {
  ASSERT_EQ(x.organisms.size(), y.organisms.size()) << "step " << step;
  ASSERT_EQ(bitsOf(x.totalFitness), bitsOf(y.totalFitness)) << "step " << step;
  ASSERT_EQ(x.meanAge, y.meanAge);
  ASSERT_EQ(x.birthQuota, y.birthQuota);
  ASSERT_EQ(x.survivorLimit, y.survivorLimit);
  ASSERT_EQ(x.baseSize, y.baseSize);
  for (size_t i = 0; i < x.organisms.size(); ++i) {
    ASSERT_EQ(x.organisms[i]->genes, y.organisms[i]->genes) << "step " << step << " organism " << i;
    ASSERT_EQ(x.organisms[i]->age, y.organisms[i]->age);
    ASSERT_EQ(x.organisms[i]->stepLevel, y.organisms[i]->stepLevel);
    ASSERT_EQ(bitsOf(x.organisms[i]->fitness), bitsOf(y.organisms[i]->fitness));
  }
}

// Scores the Organisms of age 0 alike in every population given (ties, now and then a NaN).
void score(std::mt19937& scores, int step, std::vector<Population*> populations) {
  // The first population decides who is scored, so the others must hold as many Organisms in the
  // same order.
  Population& first = *populations.front();
  for (size_t i = 0; i < first.organisms.size(); ++i) {
    if (first.organisms[i]->age != 0) continue;
    const uint32_t draw = scores();
    // Nine base values from 0 to 2 make ties common, and the step adds 1/64 each time, so later
    // children tend to beat earlier ones.
    float fitness = static_cast<float>(draw % 9) / 4.0f + static_cast<float>(step) / 64.0f;
    if (draw % 97 == 0) fitness = std::nanf("");
    for (Population* p : populations) p->organisms[i]->fitness = fitness;
  }
}

TEST(Operators, ToolChoicesStepAsTheTool) {
  const int32_t sizes[] = {3, 4, 1};
  for (int32_t base : {2, 9, 70}) {
    SCOPED_TRACE(base);
    Random created;
    Population tool = createPopulation(created, base, 3, sizes, 41u * static_cast<uint32_t>(base));
    tool.mutationChance = 4;
    // Gives chances of 3, 1 and 2 for the bases 2, 9 and 70, so crossover without a draw is
    // covered as well.
    tool.crossoverChance = 1 + base % 3;
    Population with = copyPopulation(tool);
    GeneticState state;
    std::mt19937 scores(static_cast<uint32_t>(base));
    for (int step = 1; step <= 30; ++step) {
      score(scores, step, {&tool, &with});
      const uint32_t seed = scores();
      Random r1{seed}, r2{seed};
      nextEpoch(r1, tool);
      evolveEpoch(r2, with, GeneticOperators{}, state);
      ASSERT_EQ(r1.state, r2.state) << "step " << step;
      expectSame(tool, with, step);
    }
  }
}

// ---- evolveEpoch as its comment reads, written out: one-by-one culling,
// the linear roulette, the plain tournament and breeding.

void cullOneByOne(std::vector<std::unique_ptr<Organism>>& organisms, size_t keep) {
  // Removes the least fit until keep remain and leaves the others in order. With <= the last of
  // equals goes first: {1, 1, 2} cut to two loses index 1. A NaN at the front is removed at once,
  // as no comparison with it succeeds; one further back is not chosen while it stands there.
  while (organisms.size() > keep) {
    size_t choice = 0;
    for (size_t i = 1; i < organisms.size(); ++i) {
      if (organisms[i]->fitness <= organisms[choice]->fitness) choice = i;
    }
    organisms.erase(organisms.begin() + static_cast<std::ptrdiff_t>(choice));
  }
}

// The order of the parts is the rule: adapt the level, judge stagnation, then either restart and
// return, or shuffle, cull, age, set the quotas and breed. Moving a part that draws would shift
// each later draw.
void evolveByTheRule(Replay& replay, Population& p, const GeneticOperators& ops, GeneticState& s) {
  auto& org = p.organisms;
  p.age += 1;
  // 0 stands for not yet set. The growth limit is measured from this first size, not from one that
  // has already grown.
  if (s.firstBase == 0) s.firstBase = p.baseSize;
  if (ops.stepRule == StepRule::oneFifth) {
    int children = 0, better = 0;
    for (auto& o : org) {
      // Age 0 means bred in the last step and scored since, because ageing happens further down. A
      // NaN parentFitness marks an Organism without a parent.
      if (o->age == 0 && !std::isnan(o->parentFitness)) {
        ++children;
        if (o->fitness > o->parentFitness) ++better;
      }
    }
    if (children > 0 && better * 5 > children) s.stepLevel = std::min(s.stepLevel + 1, 40);
    if (children > 0 && better * 5 < children) s.stepLevel = std::max(s.stepLevel - 1, -40);
  }
  bool any = false;
  float best = 0;
  for (auto& o : org) {
    // NaN is left out of the best. If no Organism has a number, neither the best nor the
    // stagnation count changes.
    if (!std::isnan(o->fitness) && (!any || o->fitness > best)) best = o->fitness, any = true;
  }
  if (any) {
    // Equalling the old best is no rise and counts as a stagnant step.
    if (!s.haveBest || best > s.bestFitness) {
      s.bestFitness = best, s.haveBest = true, s.stagnantSteps = 0;
    } else {
      s.stagnantSteps += 1;
    }
  }
  auto age = [&]() {
    p.meanAge = 0, p.totalFitness = 0;
    for (auto& o : org) {
      o->age += 1;
      // The sum is built in float in the order of the Organisms, and its rounding depends on that
      // order; expectSame compares the bits.
      p.totalFitness = p.totalFitness + o->fitness;
      p.meanAge = p.meanAge + static_cast<float>(o->age);
    }
    p.meanAge = p.meanAge / static_cast<float>(org.size());
  };
  if (ops.stagnation != Stagnation::none && s.stagnantSteps >= ops.patience) {
    s.stagnantSteps = 0;
    if (ops.stagnation == Stagnation::grow) {
      int32_t limit = s.firstBase * ops.growthLimit;
      // Grows by half, at least 1, up to the limit: 10 with a limit of 20 goes to 15 and then 20.
      // A step already at the limit does not count as growth.
      if (p.baseSize < limit) p.baseSize = std::min(limit, p.baseSize + std::max(1, p.baseSize / 2)), s.growths++;
    } else {
      // Forgetting the best lets the next step accept its own best, even a lower one, instead of
      // counting as stagnant again.
      s.restarts++, s.haveBest = false;
      // At least one Organism stays even without elitism, as the new ones are copied from the
      // front for their layout.
      cullOneByOne(org, static_cast<size_t>(std::max(ops.elitism, 1)));
      age();
      for (int32_t i = 0; i < p.baseSize; ++i) {
        auto fresh = copyOf(*org.front());
        for (Gene& g : fresh->genes) {
          uint16_t low = 0, high = 0;
          while (low == 0) low = static_cast<uint16_t>(replay.next() * 2);
          while (high == 0) high = static_cast<uint16_t>(replay.next() * 2);
          // The low half is drawn before the high, and a half of 0 is drawn again, so both are
          // non-zero.
          g = (static_cast<Gene>(high) << 16) | low;
        }
        fresh->fitness = -1, fresh->age = 0, fresh->stepLevel = 0;
        // Without a parent, the new Organisms do not count in the next one-fifth decision.
        fresh->parentFitness = std::nanf("");
        org.push_back(std::move(fresh));
      }
      // A restart ends the step here: no shuffle, no new quotas and no breeding.
      return;
    }
  }
  // Place k swaps with one of 0 to k. The order matters later, for which of equals is culled and
  // where the roulette stops.
  for (size_t k = 1; k < org.size(); ++k) std::swap(org[k], org[static_cast<size_t>(plainIndex(replay, k + 1))]);
  // Uses the survivor limit drawn in the step before. With elitism the whole population stays
  // available as parents and is culled after breeding.
  if (ops.elitism == 0) cullOneByOne(org, static_cast<size_t>(std::max(p.survivorLimit, 0)));
  age();
  auto jitter = [&]() {
    // The doubled draw is read as signed, so the change runs from -27 to 29 percent and is cut
    // toward zero: base 40 with 11 percent gives 44, with -27 percent 30.
    int32_t w = static_cast<int16_t>(static_cast<uint16_t>(replay.next() * 2));
    float f = static_cast<float>((w % 30 + 1) / 100.0);
    return p.baseSize + static_cast<int32_t>(std::trunc(static_cast<double>(p.baseSize) * f));
  };
  // The quota takes its draw first and serves this step; the limit drawn next serves the following
  // one.
  p.birthQuota = jitter();
  p.survivorLimit = jitter();
  auto pick = [&]() -> Organism* {
    if (ops.selection == Selection::tournament) {
      Organism* w = nullptr;
      for (int32_t i = 0; i < ops.tournamentSize; ++i) {
        Organism* c = org[static_cast<size_t>(plainIndex(replay, static_cast<uint32_t>(org.size())))].get();
        if (w == nullptr || c->fitness > w->fitness || (std::isnan(w->fitness) && !std::isnan(c->fitness))) w = c;
      }
      return w;
    }
    float target = static_cast<float>(replay.next() % 100);
    float running = 0;
    for (auto& o : org) {
      // Each Organism adds its percentage of the total, computed in double and rounded to float.
      // Fitness 1, 1 and 2 give 25, 50 and 100, so targets 25 to 49 pick the second.
      running = static_cast<float>(double{running} + double{o->fitness} / double{p.totalFitness} * 100.0);
      if (target < running) return o.get();
    }
    // Reached when rounding leaves the sum short of the target or a NaN total makes the
    // comparisons false.
    return org.back().get();
  };
  std::vector<std::unique_ptr<Organism>> children;
  int64_t c = 0;
  const int32_t n = static_cast<int32_t>(org.size());
  // A pair needs two different Organisms, so fewer than 2 give no children.
  while (n >= 2 && c < p.birthQuota) {
    Organism* a = pick();
    // If both picks are the same, b is redrawn evenly from the population, without regard to
    // fitness.
    Organism* b = pick();
    while (b == a) b = org[static_cast<size_t>(replay.next() % n)].get();
    int32_t k = replay.next() % 5 + 1;
    for (int32_t i = 0; i < k; ++i) {
      children.push_back(copyOf(plainBreed(replay, p.crossoverChance, p.mutationChance, ops, s.stepLevel, *a, *b)));
      if (++c >= p.birthQuota) break;
    }
    // Each pair costs one place of the quota besides its children: with a quota of 10, a brood of
    // 3 brings the count to 4. Fewer children than the quota are therefore born.
    c += 1;
  }
  // The cull waits until here because the parents are raw pointers into org, and n must hold while
  // pairs are picked.
  if (ops.elitism > 0) cullOneByOne(org, static_cast<size_t>(ops.elitism));
  // Children join after ageing, so they are still 0 when they are next scored.
  for (auto& child : children) org.push_back(std::move(child));
}

TEST(Operators, StepEqualsTheRuleAsWritten) {
  struct Case {
    const char* name;
    GeneticOperators ops;
  };
  std::vector<Case> cases;
  // Each case starts from the default operators and changes just the fields its lambda sets.
  auto add = [&](const char* name, auto change) {
    GeneticOperators ops;
    change(ops);
    cases.push_back({name, ops});
  };
  add("tournament", [](GeneticOperators& o) { o.selection = Selection::tournament; });
  add("tournament 5, elitism 2", [](GeneticOperators& o) {
    o.selection = Selection::tournament, o.tournamentSize = 5, o.elitism = 2;
  });
  add("elitism 1, roulette", [](GeneticOperators& o) { o.elitism = 1; });
  add("uniform", [](GeneticOperators& o) { o.crossover = CrossoverKind::uniform; });
  add("step fixed", [](GeneticOperators& o) { o.mutation = MutationKind::step; });
  add("step self-adaptive, tournament", [](GeneticOperators& o) {
    o.mutation = MutationKind::step, o.stepRule = StepRule::selfAdaptive, o.selection = Selection::tournament;
  });
  add("step one-fifth, uniform", [](GeneticOperators& o) {
    o.mutation = MutationKind::step, o.stepRule = StepRule::oneFifth, o.crossover = CrossoverKind::uniform;
  });
  add("grow", [](GeneticOperators& o) { o.stagnation = Stagnation::grow, o.patience = 2, o.growthLimit = 3; });
  add("restart, elitism 3", [](GeneticOperators& o) {
    o.stagnation = Stagnation::restart, o.patience = 3, o.elitism = 3, o.selection = Selection::tournament;
  });
  add("restart, one-fifth", [](GeneticOperators& o) {
    o.stagnation = Stagnation::restart, o.patience = 2, o.mutation = MutationKind::step,
    o.stepRule = StepRule::oneFifth;
  });
  const int32_t sizes[] = {3, 4, 1};
  for (const Case& c : cases) {
    for (int32_t base : {2, 11, 40}) {
      SCOPED_TRACE(std::string(c.name) + ", base " + std::to_string(base));
      Random created;
      Population fast = createPopulation(created, base, 3, sizes, 7u * static_cast<uint32_t>(base));
      fast.mutationChance = 2;
      fast.crossoverChance = 1 + base % 3;
      Population rule = copyPopulation(fast);
      // Each twin keeps its own state across the 25 steps, so a wrong count in one step carries
      // into the next.
      GeneticState fastState, ruleState;
      std::mt19937 scores(static_cast<uint32_t>(base));
      for (int step = 1; step <= 25; ++step) {
        score(scores, step % 4 == 0 ? 0 : step, {&fast, &rule});  // now and then no rise: stagnation
        const uint32_t seed = scores();
        Random random{seed};
        Replay replay(seed);
        evolveEpoch(random, fast, c.ops, fastState);
        evolveByTheRule(replay, rule, c.ops, ruleState);
        ASSERT_EQ(nextRandom(random), replay.next()) << "step " << step;
        expectSame(fast, rule, step);
        ASSERT_EQ(fastState.stepLevel, ruleState.stepLevel);
        ASSERT_EQ(fastState.stagnantSteps, ruleState.stagnantSteps);
        ASSERT_EQ(fastState.restarts, ruleState.restarts);
        ASSERT_EQ(fastState.growths, ruleState.growths);
      }
    }
  }
}

TEST(Operators, OneFifthRuleMovesTheLevel) {
  // Five children of age 0 with parents: 2 better is above a fifth, 1 is exactly a
  // fifth (no change), 0 below. Survivors of age 1 and parentless Organisms do not count.
  const struct {
    int better;
    int32_t level;
  } cases[] = {{2, 1}, {1, 0}, {0, -1}, {5, 1}};
  for (const auto& c : cases) {
    Population p;
    p.baseSize = 2;
    for (int i = 0; i < 5; ++i) {
      auto o = std::make_unique<Organism>(create({1, 1}, static_cast<uint32_t>(i)));
      o->parentFitness = 1.0f;
      o->fitness = i < c.better ? 2.0f : 1.0f;
      p.organisms.push_back(std::move(o));
    }
    auto survivor = std::make_unique<Organism>(create({1, 1}, 9));
    // It beats its parent, so counting it by mistake would show: with 1 better child it would make
    // 2 of 6, above a fifth, and raise the level.
    survivor->age = 3, survivor->parentFitness = 0.0f, survivor->fitness = 5.0f;
    p.organisms.push_back(std::move(survivor));
    auto fresh = std::make_unique<Organism>(create({1, 1}, 10));
    fresh->fitness = 9.0f;  // no parent
    p.organisms.push_back(std::move(fresh));
    GeneticOperators ops;
    ops.mutation = MutationKind::step;
    ops.stepRule = StepRule::oneFifth;
    GeneticState state;
    Random random{1};
    evolveEpoch(random, p, ops, state);
    EXPECT_EQ(state.stepLevel, c.level) << c.better;
  }
}

TEST(Operators, StagnationGrowsToItsLimitAndRestartKeepsTheElite) {
  const int32_t sizes[] = {2, 2, 1};
  GeneticOperators grow;
  grow.stagnation = Stagnation::grow;
  grow.patience = 1;
  grow.growthLimit = 2;
  Random random{5};
  Population p = createPopulation(random, 10, 3, sizes, 5);
  GeneticState state;
  std::vector<int32_t> bases;
  for (int step = 0; step < 6; ++step) {
    for (auto& o : p.organisms) o->fitness = 1.0f;  // never a rise
    evolveEpoch(random, p, grow, state);
    bases.push_back(p.baseSize);
  }
  // The first step sees the first best; each later one stagnates: 10 -> 15 -> 20, held.
  EXPECT_EQ(bases, (std::vector<int32_t>{10, 15, 20, 20, 20, 20}));
  // Steps held at 20 add no growth.
  EXPECT_EQ(state.growths, 2);

  GeneticOperators restart;
  restart.stagnation = Stagnation::restart;
  restart.patience = 1;
  restart.elitism = 2;
  Population q = createPopulation(random, 6, 3, sizes, 6);
  GeneticState qs;
  for (size_t i = 0; i < q.organisms.size(); ++i) q.organisms[i]->fitness = static_cast<float>(i % 4);
  evolveEpoch(random, q, restart, qs);  // the first best
  for (auto& o : q.organisms) {
    // Children stay below the earlier best of 3, so this step stagnates, and a patience of 1
    // restarts at once.
    if (o->age == 0) o->fitness = 0.5f;
  }
  const std::vector<Gene> elite = [&] {
    float best = -1;
    std::vector<Gene> genes;
    for (auto& o : q.organisms) {
      if (o->fitness > best) best = o->fitness, genes = o->genes;
    }
    return genes;
  }();
  // A copy of the generator, from which the expected fresh genes are drawn after the restart.
  Random before = random;
  evolveEpoch(random, q, restart, qs);
  ASSERT_EQ(qs.restarts, 1);
  ASSERT_EQ(q.organisms.size(), 2u + 6u);
  EXPECT_EQ(q.organisms[0]->fitness, 3.0f);  // the two fittest, in their order
  EXPECT_EQ(q.organisms[1]->fitness, 3.0f);
  // Two Organisms tie at 3, so the saved genes may stand in either place.
  EXPECT_TRUE(q.organisms[0]->genes == elite || q.organisms[1]->genes == elite);
  for (size_t i = 2; i < q.organisms.size(); ++i) {
    EXPECT_EQ(q.organisms[i]->age, 0);
    EXPECT_EQ(q.organisms[i]->fitness, -1.0f);
    // Fresh genes: createOrganism's draws from where the generator stood.
    EXPECT_EQ(q.organisms[i]->genes, createOrganism(before, 3, sizes).genes);
  }
  // Equal states show that the restart drew for the fresh genes and nothing else.
  EXPECT_EQ(random.state, before.state);
}

TEST(Operators, RefusalsNameTheSetting) {
  const struct {
    // Lambdas without captures convert to plain function pointers, so the table can hold them. An
    // empty text means the settings are accepted.
    void (*change)(GeneticOperators&);
    const char* text;
  } cases[] = {
      {[](GeneticOperators&) {}, ""},
      {[](GeneticOperators& o) { o.tournamentSize = 1; }, "tournament_size must be at least 2"},
      {[](GeneticOperators& o) { o.elitism = -1; }, "elitism must be 0 or more"},
      {[](GeneticOperators& o) { o.stepSize = 0; }, "step_size must be a finite number above 0"},
      {[](GeneticOperators& o) { o.stepSize = std::nanf(""); }, "step_size must be a finite number above 0"},
      {[](GeneticOperators& o) { o.stepRule = StepRule::oneFifth; }, "an adaptive step rule needs mutation \"step\""},
      {[](GeneticOperators& o) { o.patience = 0; }, "patience must be at least 1"},
      {[](GeneticOperators& o) { o.growthLimit = 0; }, "growth_limit must be at least 1"},
  };
  for (const auto& c : cases) {
    GeneticOperators ops;
    c.change(ops);
    EXPECT_EQ(operatorsRefusal(ops), c.text);
  }
  Selection s;
  EXPECT_TRUE(selectionNamed("tournament", s) && s == Selection::tournament);
  // Names are matched by case, and an unknown one returns false.
  EXPECT_FALSE(selectionNamed("Tournament", s));
  StepRule r;
  EXPECT_TRUE(stepRuleNamed("one_fifth", r) && r == StepRule::oneFifth);
  Stagnation g;
  EXPECT_TRUE(stagnationNamed("restart", g) && g == Stagnation::restart);
  EXPECT_TRUE(toolOperators(GeneticOperators{}));
}

}  // namespace
