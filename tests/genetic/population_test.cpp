/*
 * Checks how populations are created, culled, paired and stepped through an epoch by comparing the
 * library with slower reference code kept here. Two kinds of reference are used: Replay, which
 * yields the draws of a given seed so that expected values can be worked out one draw at a time,
 * and plain linear versions of the culling and epoch rules run on equal input. Results depend on
 * the order of random draws, so several tests also compare the generator's next draw after a call.
 * Organisms are followed through a cull by a tag in slot or by their address.
 */
#include "genetic/population.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/breeding_replay.h"
#include "platform/random.h"
#include "support/replay.h"

namespace {

class PopulationTest : public testing::Test {};

// Uses up one draw. Doubling it and narrowing to 16 bits gives a signed even w, so w % 30 + 1 is
// an odd percentage from -27 to 29. Draw 16384 gives w = -32768, remainder -8 and -7 percent; base
// 50 then moves by -3.5, truncated to -3, and becomes 47. Unlike jitterSize, the sum does not
// saturate, so base must be small enough for the result to fit.
int32_t replayJitter(Replay& replay, int32_t base) {
  int32_t w = static_cast<int16_t>(static_cast<uint16_t>(replay.next() * 2));
  float f = static_cast<float>((w % 30 + 1) / 100.0);
  // The float percentage is widened before multiplying, which keeps its rounding error visible to
  // trunc: 100 at 3 percent gains 2, not 3.
  return base + static_cast<int32_t>(std::trunc(static_cast<double>(base) * f));
}

// Sets just what culling and parent selection need here. The tag goes through int32_t, so it must
// be a whole number, such as the original position.
std::unique_ptr<Organism> scored(float fitness, float tag) {
  auto o = std::make_unique<Organism>();
  o->fitness = fitness;
  o->slot = static_cast<int32_t>(tag);  // a tag the culling carries along
  o->age = 1;
  return o;
}

TEST_F(PopulationTest, PercentAndJitterFollowTheDraw) {
  const struct {
    int32_t draw;
    int32_t percent;
    int32_t base;
    int32_t jittered;
  } cases[] = {
      {1, 3, 100, 102},  // 0.03f lies below 0.03, so 2.99999... truncates to 2
      {0, 1, 100, 100},  // likewise 0.99999... truncates to 0
      {15, 1, 100, 100},
      {14, 29, 50, 64},
      {32754, -27, 50, 37},
      {16384, -7, 50, 47},  // w = -32768
      {32767, -1, 50, 50},  // w = -2
      {14, 29, 2, 2},
      {32754, -27, 2, 2},
      {14, 29, INT32_MAX, INT32_MAX},
      {14, 29, INT32_MIN, INT32_MIN},
      {32754, -27, INT32_MIN, INT32_MIN + 579820608},  // -0.27f is a little beyond -0.27
  };
  // The last three rows pin saturation: 29 percent more than INT32_MAX or INT32_MIN would leave
  // the int32_t range, and the result must stay at the limit instead of wrapping.
  for (const auto& c : cases) {
    Random random{seedForDraw(c.draw)};
    EXPECT_EQ(randomPercent(random), c.percent) << c.draw;
    // The first call has used up the chosen draw, so the generator is seeded again to give
    // jitterSize the same one.
    random = Random{seedForDraw(c.draw)};
    EXPECT_EQ(jitterSize(random, c.base), c.jittered) << c.draw << " " << c.base;
  }
}

TEST_F(PopulationTest, CreationReseedsAndDrawsSizesThenOrganisms) {
  const int32_t sizes[] = {3, 2, 1};
  const uint32_t clock = 1700000000u;
  Random random{4242};  // whatever came before does not matter
  nextRandom(random);
  Population p = createPopulation(random, 50, 3, sizes, clock);

  Replay replay(clock);
  // The three sizes take the first three draws in exactly this order; swapping two of them in
  // createPopulation would change every population made from a given clock.
  EXPECT_EQ(p.survivorCount, replayJitter(replay, 50));
  EXPECT_EQ(p.birthQuota, replayJitter(replay, 50));
  EXPECT_EQ(p.survivorLimit, replayJitter(replay, 50));
  EXPECT_EQ(p.baseSize, 50);
  EXPECT_EQ(p.crossoverChance, 2);
  EXPECT_EQ(p.mutationChance, 1000);
  EXPECT_EQ(p.age, 0);
  EXPECT_EQ(p.meanAge, 0.0f);
  EXPECT_EQ(p.totalFitness, 0.0f);
  // The starting size is the sum of the first two draws. survivorLimit takes its draw here too but
  // has no effect on the size until a cull.
  ASSERT_EQ(p.organisms.size(), static_cast<size_t>(p.survivorCount + p.birthQuota));
  // The real generator takes over the replay's state after the three size draws, so the organisms
  // below must come from the draws that follow directly.
  random = Random{replay.state};
  for (const auto& o : p.organisms) {
    EXPECT_EQ(o->genes, createOrganism(random, 3, sizes).genes);
    EXPECT_EQ(o->fitness, -1.0f);
    EXPECT_EQ(o->age, 0);
  }
}

// The bounds follow from the percentage range of -27 to 29: 50 - trunc(13.5) = 37 and 50 +
// trunc(14.5) = 64. Two such sizes added together give 74 to 128.
TEST_F(PopulationTest, BaseFiftyStartsWithSeventyFourToOneHundredTwentyEight) {
  const int32_t sizes[] = {1, 1};
  Random random;
  for (uint32_t clock = 0; clock < 400; ++clock) {
    Population p = createPopulation(random, 50, 2, sizes, clock * 7919u);
    for (int32_t size : {p.survivorCount, p.birthQuota, p.survivorLimit}) {
      ASSERT_GE(size, 37);
      ASSERT_LE(size, 64);
    }
    ASSERT_GE(p.organisms.size(), 74u);
    ASSERT_LE(p.organisms.size(), 128u);
  }
}

TEST_F(PopulationTest, AbsurdSizeRunsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not mix with the address sanitizer";
#else
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit limited = saved;
  // Just the soft limit is lowered, to 4 GiB; the hard limit stays, so the process may raise the
  // soft one again afterwards.
  limited.rlim_cur = rlim_t{4} << 30;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const int32_t sizes[] = {2, 1};
  Random random;
  bool ran_out = false;
  try {
    createPopulation(random, INT32_MAX, 2, sizes, 1);
  } catch (const std::bad_alloc&) {
    ran_out = true;
  }
  // The limit holds for the whole process, so it is restored before the expectation is reported
  // and before later tests allocate.
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_TRUE(ran_out);
#endif
}

// With fitness 0.5, 0.2, 0.2, 0.9 and limit 3, the tie at 0.2 costs position 2, the later one, and
// leaves 0, 1, 3. With limit 2, position 1 goes as well. A limit above the size removes nothing,
// and a limit of 0 empties the population.
TEST_F(PopulationTest, CullingRemovesTheLastOfTheLowest) {
  const float nan = std::nanf("");
  const struct {
    std::vector<float> fitness;
    int32_t limit;
    std::vector<float> kept;  // the tags (original positions) left, in order
  } cases[] = {
      {{0.5f, 0.2f, 0.2f, 0.9f}, 3, {0, 1, 3}},
      {{0.5f, 0.2f, 0.2f, 0.9f}, 2, {0, 3}},
      {{1, 1, 1}, 1, {0}},
      {{nan, 0.3f, 0.1f}, 2, {1, 2}},  // nothing compares below a first NaN
      {{0.3f, nan, 0.1f}, 2, {0, 1}},  // a NaN later never becomes the choice
      {{0.3f, 0.1f}, 5, {0, 1}},
      {{0.3f, 0.1f}, 0, {}},
  };
  for (const auto& c : cases) {
    Population p;
    p.survivorLimit = c.limit;
    for (size_t i = 0; i < c.fitness.size(); ++i) {
      p.organisms.push_back(scored(c.fitness[i], static_cast<float>(i)));
    }
    cullPopulation(p);
    std::vector<float> kept;
    for (const auto& o : p.organisms) kept.push_back(static_cast<float>(o->slot));
    EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.fitness) << " to " << c.limit;
  }
}

// The rule as written: remove the last of the lowest, one at a time.
std::vector<float> cullOneByOne(std::vector<float> fitness, int32_t limit, std::vector<float> tags) {
  // The size is compared as a signed 64-bit value so that a negative limit stays negative;
  // converted to unsigned it would look huge and nothing would be removed. The empty check then
  // ends the loop, since such a limit is never reached.
  while (!fitness.empty() && static_cast<int64_t>(fitness.size()) > limit) {
    size_t choice = 0;
    for (size_t i = 1; i < fitness.size(); ++i) {
      // The <= moves the choice on to the later of two equals. It is false whenever a NaN takes
      // part, so a NaN in front stays the choice and is removed first, while a NaN further back is
      // passed over.
      if (fitness[i] <= fitness[choice]) choice = i;
    }
    fitness.erase(fitness.begin() + static_cast<std::ptrdiff_t>(choice));
    tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(choice));
  }
  return tags;
}

TEST_F(PopulationTest, CullingAtOnceEqualsCullingOneByOne) {
  std::mt19937 rng(17);
  const float values[] = {0.0f, -0.0f, 1.0f, 2.5f, 2.5f, -1.0f, 1e30f, std::numeric_limits<float>::infinity()};
  for (int trial = 0; trial < 500; ++trial) {
    const size_t size = rng() % 40;
    std::vector<float> fitness, tags;
    for (size_t i = 0; i < size; ++i) {
      fitness.push_back(values[rng() % 8]);
      tags.push_back(static_cast<float>(i));
    }
    if (trial % 10 == 0 && size > 0) fitness[rng() % size] = std::nanf("");
    // Limits run from -3 to 41 against sizes of 0 to 39, which covers negative limits, zero,
    // partial culls and limits that remove nothing.
    const int32_t limit = static_cast<int32_t>(rng() % 45) - 3;
    Population p;
    p.survivorLimit = limit;
    for (size_t i = 0; i < size; ++i) p.organisms.push_back(scored(fitness[i], tags[i]));
    // Half the trials keep the removed Organisms (the epoch step breeds into
    // them): every one not kept, each once.
    std::vector<std::unique_ptr<Organism>> removed;
    const bool keepRemoved = trial % 4 >= 2;  // NaN trials among them
    if (!keepRemoved) {
      cullPopulation(p);
    } else {
      cullPopulation(p, removed);
    }
    std::vector<float> kept;
    for (const auto& o : p.organisms) kept.push_back(static_cast<float>(o->slot));
    ASSERT_EQ(kept, cullOneByOne(fitness, limit, tags)) << testing::PrintToString(fitness) << " to " << limit;
    if (keepRemoved) {
      // Counting each tag over both lists must give exactly 1: a 0 would be an Organism lost in
      // the cull, a 2 one that is listed twice.
      std::vector<int> seen(size, 0);
      for (const auto& o : p.organisms) seen[static_cast<size_t>(o->slot)] += 1;
      for (const auto& o : removed) seen[static_cast<size_t>(o->slot)] += 1;
      ASSERT_EQ(seen, std::vector<int>(size, 1)) << testing::PrintToString(fitness) << " to " << limit;
    }
  }
}

TEST_F(PopulationTest, SelectParentMapsTargetsToShares) {
  Population p;
  for (float f : {1.0f, 1.0f, 2.0f}) p.organisms.push_back(scored(f, 0));
  for (int32_t target = 0; target < 100; ++target) {
    Random random{seedForDraw(target)};
    // Fitness 1, 1, 2 of a total of 4 gives running shares of 25, 50 and 100 percent. The first
    // share strictly above the target wins, so target 25 already belongs to the second Organism.
    size_t expected = target < 25 ? 0 : target < 50 ? 1 : 2;
    EXPECT_EQ(selectParent(random, p, 4.0f), p.organisms[expected].get()) << target;
  }
  // The share is formed in double: 17 / 33.333332f * 100 rounds to just above
  // 51, where float arithmetic would give exactly 51 and miss target 51.
  Population edge;
  for (float f : {17.0f, 1.0f}) edge.organisms.push_back(scored(f, 0));
  Random random{seedForDraw(51)};
  EXPECT_EQ(selectParent(random, edge, 100.0f / 3.0f), edge.organisms[0].get());
  // All shares undefined (0 / 0): the last is taken.
  Population zero;
  for (int i = 0; i < 3; ++i) zero.organisms.push_back(scored(0.0f, 0));
  for (int32_t target : {0, 50, 99}) {
    random = Random{seedForDraw(target)};
    EXPECT_EQ(selectParent(random, zero, 0.0f), zero.organisms[2].get());
  }
}

// Fitness tables a run can hold and some it cannot: ties, zeros, signed zeros,
// NaN, infinities, negatives, and totals of 0, NaN or none of the sum.
std::vector<float> randomFitness(std::mt19937& rng, size_t size) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, nan, inf, -inf, -1.0f, 1e-30f, 1e30f};
  // Kind 0 gives small whole numbers, kind 1 a smooth spread, and kinds 2 and 3, about half the
  // tables, mix in a special value roughly one time in six.
  const int kind = static_cast<int>(rng() % 4);
  std::vector<float> fitness;
  for (size_t i = 0; i < size; ++i) {
    if (kind == 0) {
      fitness.push_back(static_cast<float>(rng() % 4));  // many ties, many zeros
    } else if (kind == 1) {
      fitness.push_back(std::uniform_real_distribution<float>(0.0f, 30.0f)(rng));
    } else {
      fitness.push_back(rng() % 6 == 0 ? specials[rng() % 8] : static_cast<float>(rng() % 1000) / 7.0f);
    }
  }
  return fitness;
}

TEST_F(PopulationTest, WheelPicksWhatTheLinearScanPicks) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 3000; ++trial) {
    // Every third trial may hold up to 300 Organisms, so that any search structure gets some
    // depth; the others stay at 12 or fewer, where special values dominate the result more easily.
    const size_t size = 1 + rng() % (trial % 3 == 0 ? 300 : 12);
    const std::vector<float> fitness = randomFitness(rng, size);
    float sum = 0.0f;
    for (float f : fitness) sum = sum + f;
    // Totals that disagree with the sum reach the ends of the scan. With twice the sum, positive
    // shares stop near 50 percent and higher targets fall through to the last Organism; with half
    // the sum they pass 100 percent early and later Organisms are out of reach.
    const float totals[] = {sum, 0.0f, std::nanf(""), sum * 2.0f, sum * 0.5f, 1e-38f};
    const float total = totals[trial % 6];
    Population p;
    for (size_t i = 0; i < size; ++i) p.organisms.push_back(scored(fitness[i], static_cast<float>(i)));
    // One wheel serves all 100 targets because neither the population nor the total changes
    // between spins.
    const ParentWheel wheel = buildParentWheel(p, total);
    for (int32_t target = 0; target < 100; ++target) {
      Random random{seedForDraw(target)};
      const Organism* linear = selectParent(random, p, total);
      // Taken after the scan so that the wheel can be held to the same number of draws, not merely
      // the same parent.
      const int32_t after = nextRandom(random);
      random = Random{seedForDraw(target)};
      ASSERT_EQ(spinParentWheel(random, p, wheel), linear)
          << "target " << target << " total " << total << " of " << testing::PrintToString(fitness);
      ASSERT_EQ(nextRandom(random), after);  // one draw, as the scan makes
    }
  }
  Population empty;
  Random random{5};
  EXPECT_EQ(spinParentWheel(random, empty, buildParentWheel(empty, 1.0f)), nullptr);
  EXPECT_EQ(nextRandom(random), Replay(5).next());  // no draw
}

TEST_F(PopulationTest, CullingWithManyNaNsEqualsCullingOneByOne) {
  std::mt19937 rng(31);
  const float nan = std::nanf("");
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t size = rng() % 60;
    std::vector<float> fitness, tags;
    for (size_t i = 0; i < size; ++i) {
      fitness.push_back(rng() % 3 == 0 ? nan : static_cast<float>(rng() % 5) - (trial % 2 == 0 ? 0.0f : 2.0f));
      tags.push_back(static_cast<float>(i));
    }
    if (trial % 4 == 0 && size > 0) fitness[0] = nan;  // nothing compares below a first NaN
    // When all are NaN, no comparison moves the choice off the front, so removal eats from the
    // front: five Organisms and a limit of 2 keep positions 3 and 4.
    if (trial % 7 == 0) std::fill(fitness.begin(), fitness.end(), nan);
    const int32_t limit = static_cast<int32_t>(rng() % 65) - 3;
    Population p;
    p.survivorLimit = limit;
    for (size_t i = 0; i < size; ++i) p.organisms.push_back(scored(fitness[i], tags[i]));
    cullPopulation(p);
    std::vector<float> kept;
    for (const auto& o : p.organisms) kept.push_back(static_cast<float>(o->slot));
    ASSERT_EQ(kept, cullOneByOne(fitness, limit, tags)) << testing::PrintToString(fitness) << " to " << limit;
  }
}

// The epoch step as the rule is written, one linear scan per parent and one
// removal at a time: what nextEpoch must still do, only faster.
void nextEpochByTheRule(Random& random, Population& population) {
  std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  population.age += 1;
  // Shuffling comes before the cull, so chance decides which of several equally low Organisms
  // stands last and is removed.
  if (!organisms.empty()) randomShuffle(random, organisms);
  while (!organisms.empty() && static_cast<int64_t>(organisms.size()) > population.survivorLimit) {
    size_t choice = 0;
    for (size_t i = 1; i < organisms.size(); ++i) {
      if (organisms[i]->fitness <= organisms[choice]->fitness) choice = i;
    }
    organisms.erase(organisms.begin() + static_cast<std::ptrdiff_t>(choice));
  }
  population.meanAge = 0.0f;
  population.totalFitness = 0.0f;
  // The sums cover just the survivors, in shuffled order. Float addition depends on the order, and
  // the comparing test checks the total bit by bit, so another order of summing could fail it.
  for (const auto& organism : organisms) {
    organism->age += 1;
    population.totalFitness = population.totalFitness + organism->fitness;
    population.meanAge = population.meanAge + static_cast<float>(organism->age);
  }
  population.meanAge = population.meanAge / static_cast<float>(organisms.size());
  // The cull above has used the old survivorLimit; the new one waits for the next step. The new
  // birthQuota applies at once, to the breeding below.
  population.birthQuota = jitterSize(random, population.baseSize);
  population.survivorLimit = jitterSize(random, population.baseSize);
  // Children are kept apart until breeding ends, so parents are drawn from survivors alone and
  // count stays valid as the modulus for redraws.
  std::vector<std::unique_ptr<Organism>> children;
  const int32_t count = static_cast<int32_t>(organisms.size());
  int64_t counter = 0;
  // At least two survivors are needed: with one, the redraw for a second, different parent would
  // never end.
  while (count >= 2 && counter < population.birthQuota) {
    Organism* a = selectParent(random, population, population.totalFitness);
    Organism* b = selectParent(random, population, population.totalFitness);
    while (b == a) b = organisms[static_cast<size_t>(nextRandom(random) % count)].get();
    const int32_t k = nextRandom(random) % 5 + 1;
    for (int32_t i = 0; i < k; ++i) {
      children.push_back(std::make_unique<Organism>(
          breed(random, BreedingRates{population.crossoverChance, population.mutationChance}, *a, *b)));
      counter += 1;
      if (counter >= population.birthQuota) break;
    }
    // Each pair costs one unit of quota beyond its children. With a quota of 10, a pair with 3
    // children brings the counter to 4 and one with 5 brings it to 10, so 8 children are born.
    counter += 1;
  }
  for (auto& child : children) organisms.push_back(std::move(child));
}

// Two populations from one seed, one stepped by nextEpoch and one by the rule
// as written, scored alike (ties, zeros, now and then a NaN): after every step
// they hold the same Organisms in the same order and the generator is at the
// same draw.
TEST_F(PopulationTest, EpochStepEqualsTheRuleAsWritten) {
  const int32_t sizes[] = {3, 4, 1};
  for (int32_t base : {2, 7, 60, 400}) {
    SCOPED_TRACE(base);
    Random created;
    // Both calls share one generator, yet the populations start out equal because createPopulation
    // reseeds it from the clock argument.
    Population fast = createPopulation(created, base, 3, sizes, static_cast<uint32_t>(base) * 7717u);
    Population rule = createPopulation(created, base, 3, sizes, static_cast<uint32_t>(base) * 7717u);
    fast.mutationChance = rule.mutationChance = 5;
    fast.crossoverChance = rule.crossoverChance = 1 + base % 3;
    std::mt19937 scores(static_cast<uint32_t>(base));
    for (int32_t step = 1; step <= 40; ++step) {
      ASSERT_EQ(fast.organisms.size(), rule.organisms.size());
      for (size_t i = 0; i < fast.organisms.size(); ++i) {
        // Survivors keep the score from an earlier step; age 0 marks the newborns that still need
        // one.
        if (fast.organisms[i]->age != 0) continue;
        const uint32_t draw = scores();
        float fitness = static_cast<float>(draw % 9) / 4.0f;
        if (draw % 97 == 0) fitness = std::nanf("");
        if (step % 13 == 0) fitness = 0.0f;  // a total of 0: every share undefined
        fast.organisms[i]->fitness = rule.organisms[i]->fitness = fitness;
      }
      const uint32_t seed = scores();
      Random random{seed};
      nextEpoch(random, fast);
      // Equal next draws show that both versions used up the same number of draws, which equal
      // organisms alone would not prove.
      const int32_t fastNext = nextRandom(random);
      random = Random{seed};
      nextEpochByTheRule(random, rule);
      ASSERT_EQ(fastNext, nextRandom(random)) << "step " << step;
      ASSERT_EQ(fast.organisms.size(), rule.organisms.size()) << "step " << step;
      // Bytes are compared because a NaN score makes the total NaN, and NaN never equals itself.
      ASSERT_EQ(std::memcmp(&fast.totalFitness, &rule.totalFitness, sizeof(float)), 0);
      ASSERT_EQ(fast.meanAge, rule.meanAge);
      ASSERT_EQ(fast.birthQuota, rule.birthQuota);
      ASSERT_EQ(fast.survivorLimit, rule.survivorLimit);
      for (size_t i = 0; i < fast.organisms.size(); ++i) {
        ASSERT_EQ(fast.organisms[i]->genes, rule.organisms[i]->genes) << "step " << step << " organism " << i;
        ASSERT_EQ(fast.organisms[i]->age, rule.organisms[i]->age);
        ASSERT_EQ(std::memcmp(&fast.organisms[i]->fitness, &rule.organisms[i]->fitness, sizeof(float)), 0);
      }
    }
  }
}

// One step, replayed draw by draw: shuffle, cull, age, sizes, pairs, children.
TEST_F(PopulationTest, EpochStepFollowsTheReplayedDraws) {
  const int32_t sizes[] = {2, 2, 1};
  const float fitness[] = {0.1f, 0.7f, 0.4f, 0.9f, 0.25f, 0.4f, 0.05f, 0.6f};
  for (uint32_t seed = 0; seed < 60; ++seed) {
    Population p;
    p.baseSize = 5;
    p.survivorLimit = 5;
    p.age = 4;
    p.crossoverChance = 2;
    p.mutationChance = 3;
    Random random{1000 + seed};
    // Copies are kept because the step changes ages and removes Organisms, while the replay needs
    // the parents as they were.
    std::vector<Organism> before;
    for (int i = 0; i < 8; ++i) {
      Organism o = createOrganism(random, 3, sizes);
      o.fitness = fitness[i];
      o.age = i % 3;
      o.slot = i;  // a tag the step carries along
      before.push_back(o);
      p.organisms.push_back(std::make_unique<Organism>(o));
    }

    random = Random{seed};
    nextEpoch(random, p);

    Replay replay(seed);
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7};
    // Seven draws shuffle eight entries: entry k swaps with one at or below it. The order list
    // holds original positions, which index fitness and before.
    for (uint32_t k = 1; k < 8; ++k) {
      std::swap(order[k], order[static_cast<uint32_t>(replay.next()) % (k + 1)]);
    }
    while (order.size() > 5) {
      size_t choice = 0;
      for (size_t i = 1; i < order.size(); ++i) {
        if (fitness[order[i]] <= fitness[order[choice]]) choice = i;
      }
      // The three lowest scores, 0.05, 0.1 and 0.25, go for every seed; what varies is the order
      // of the five survivors, which decides how their shares line up.
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(choice));
    }
    float total = 0.0f, ages = 0.0f;
    for (int i : order) {
      total = total + fitness[i];
      ages = ages + static_cast<float>(before[i].age + 1);
    }
    const int32_t quota = replayJitter(replay, 5);
    const int32_t limit = replayJitter(replay, 5);
    auto pick = [&]() {
      // Running shares are formed in double but rounded to float after each addition, matching
      // selectParent at the edges. If rounding leaves the final share at or below the target, the
      // last survivor is taken.
      float target = static_cast<float>(replay.next() % 100);
      float running = 0.0f;
      for (size_t i = 0; i < order.size(); ++i) {
        running =
            static_cast<float>(static_cast<double>(running) + static_cast<double>(fitness[order[i]]) / total * 100.0);
        if (target < running) return i;
      }
      return order.size() - 1;
    };
    std::vector<std::vector<Gene>> children;
    for (int32_t counter = 0; counter < quota; ++counter) {
      size_t a = pick();
      size_t b = pick();
      while (b == a) b = static_cast<size_t>(replay.next() % static_cast<int32_t>(order.size()));
      int32_t k = replay.next() % 5 + 1;
      // The counter rises once per child here and once more per pair in the outer loop, the same
      // charge as in nextEpochByTheRule. A base of 5 gives quotas of 4 to 6, so litters are often
      // cut short.
      for (int32_t i = 0; i < k && counter < quota; ++i, ++counter) {
        children.push_back(replayBreed(replay, before[order[a]], before[order[b]], 2, 3));
      }
    }

    SCOPED_TRACE(seed);
    EXPECT_EQ(p.age, 5);
    EXPECT_EQ(p.totalFitness, total);
    EXPECT_EQ(p.meanAge, ages / 5.0f);
    EXPECT_EQ(p.birthQuota, quota);
    EXPECT_EQ(p.survivorLimit, limit);
    ASSERT_EQ(p.organisms.size(), order.size() + children.size());
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(p.organisms[i]->slot, order[i]);
      EXPECT_EQ(p.organisms[i]->age, before[order[i]].age + 1);
    }
    for (size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(p.organisms[order.size() + i]->genes, children[i]) << "child " << i;
    }
    EXPECT_EQ(nextRandom(random), replay.next());
  }
}

// Many steps over random scores: every invariant of a step holds each time.
TEST_F(PopulationTest, LongRunKeepsInvariants) {
  const int32_t sizes[] = {3, 4, 2, 1};
  for (int32_t base : {2, 3, 50}) {
    SCOPED_TRACE(base);
    Random random;
    Population p = createPopulation(random, base, 4, sizes, static_cast<uint32_t>(base) * 1009u);
    p.mutationChance = 3;
    const Organism& first = *p.organisms.front();
    // Shape and gene count are copied now because the first Organism may be culled in any later
    // step, after which the reference must not be used.
    const std::vector<int32_t> shape = *first.vectorStart;
    const size_t genes = first.genes.size();
    std::mt19937 scores(static_cast<uint32_t>(base));
    // Maps each living Organism to the step of its birth, 0 for the founders, so its age can be
    // predicted as the current step minus that number.
    std::map<const Organism*, int32_t> born;
    for (const auto& o : p.organisms) born[o.get()] = 0;

    for (int32_t step = 1; step <= 300; ++step) {
      float best = -1.0f;
      std::set<const Organism*> alive;
      std::map<const Organism*, float> fitnessOf;
      for (const auto& o : p.organisms) {
        if (o->age == 0) o->fitness = static_cast<float>(scores() % 17) / 16.0f;
        best = std::max(best, o->fitness);
        alive.insert(o.get());
        fitnessOf[o.get()] = o->fitness;
      }
      // Must be worked out before the step, since nextEpoch draws a new survivorLimit for the
      // following one.
      const size_t survivors = std::min(p.organisms.size(), static_cast<size_t>(p.survivorLimit));
      const size_t sizeBefore = p.organisms.size();

      nextEpoch(random, p);

      ASSERT_EQ(p.age, step);
      const size_t childCount = p.organisms.size() - survivors;
      ASSERT_LE(childCount, static_cast<size_t>(p.birthQuota));
      ASSERT_GE(childCount, 1u);
      // Base 2 never changes under jitter, as 2 * 0.29 truncates to 0. So creation gives 2 + 2
      // Organisms, and a quota of 2 allows one or two children.
      if (base == 2 && step == 1) {
        ASSERT_EQ(sizeBefore, 4u);
        ASSERT_LE(childCount, 2u);
      }
      float total = 0.0f, ages = 0.0f, lowestKept = 2.0f;
      bool bestKept = false;
      std::map<const Organism*, int32_t> bornNow;
      for (size_t i = 0; i < p.organisms.size(); ++i) {
        const Organism& o = *p.organisms[i];
        ASSERT_EQ(*o.vectorStart, shape);
        ASSERT_EQ(o.genes.size(), genes);
        // Survivors stand in front and children behind them, so the index alone tells which rules
        // apply.
        if (i < survivors) {
          ASSERT_TRUE(alive.count(&o));
          ASSERT_EQ(o.age, step - born[&o]);
          ASSERT_GE(o.age, 1);
          total = total + o.fitness;
          ages = ages + static_cast<float>(o.age);
          lowestKept = std::min(lowestKept, o.fitness);
          bestKept = bestKept || o.fitness == best;
          // Erasing a survivor makes the lookup above fail if the same Organism turns up twice;
          // what remains at the end are the addresses of the culled.
          alive.erase(&o);
          bornNow[&o] = born[&o];
        } else {
          ASSERT_EQ(o.age, 0);
          ASSERT_EQ(o.fitness, -1.0f);
          bornNow[&o] = step;
        }
      }
      ASSERT_TRUE(bestKept);
      // The scores come from the map filled before the step. A culled Organism's memory may be
      // gone or hold a child by now, so its address serves just as a key.
      for (const Organism* culled : alive) ASSERT_LE(fitnessOf[culled], lowestKept);
      ASSERT_EQ(p.totalFitness, total);
      ASSERT_EQ(p.meanAge, ages / static_cast<float>(survivors));
      // Replacing the whole map drops the culled, so an address used again for a child carries its
      // new birth step.
      born = bornNow;
    }
  }
}

}  // namespace

// A population whose genes the machine cannot hold fails before any is drawn,
// instead of being killed by the system part way through.
TEST(CreatePopulation, GenesBeyondTheMachineFailAtOnce) {
  struct sysinfo info {};
  sysinfo(&info);
  // Both totals are counted in units of mem_unit bytes, and the 64-bit arithmetic keeps the
  // product from overflowing on large machines.
  const uint64_t machine = (static_cast<uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
  // 74 or more Organisms of n * (n + 1) + (n + 1) genes each, four bytes a gene.
  int32_t n = 1000;
  while (uint64_t{74} * 4 * (uint64_t(n) * (n + 1) + n + 1) <= machine) n *= 2;
  // n is now the first of 1000, 2000, 4000 and so on whose smallest possible population outgrows
  // the machine. With 16 GiB in all, 4000 needs about 4.7 billion bytes and still fits, while 8000
  // needs about 18.9 billion and ends the loop.
  const int32_t sizes[] = {n, n, 1};
  Random random;
  EXPECT_THROW(createPopulation(random, 50, 3, sizes, 1), std::bad_alloc);
}
