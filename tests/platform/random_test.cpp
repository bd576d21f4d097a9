/*
 * Pins the generator's output for a known seed, its range, and the number and order of draws a
 * shuffle takes. The shuffle tests redo the swaps by hand with a Replay of the same seed, then
 * compare one more draw from both, which shows a generator that consumed too many or too few.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/replay.h"

namespace {

TEST(RandomGenerator, SeedOneGivesKnownSequence) {
  Random random{1};
  for (int32_t expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(nextRandom(random), expected);
}

TEST(RandomGenerator, StaysInFifteenBits) {
  Random random{0xdeadbeefu};
  for (int i = 0; i < 100000; ++i) {
    int32_t r = nextRandom(random);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

// Above 32767 elements a position takes a second draw; below, one.
TEST(RandomGenerator, ShuffleDrawsTwiceForPositionsBeyondFifteenBits) {
  const uint32_t seed = 12345;
  std::vector<int32_t> items(40000);
  std::iota(items.begin(), items.end(), 0);
  Random random{seed};
  randomShuffle(random, items);

  std::vector<int32_t> expected(40000);
  std::iota(expected.begin(), expected.end(), 0);
  Replay replay(seed);
  for (uint32_t k = 1; k < expected.size(); ++k) {
    uint32_t m = k + 1;
    // Position k swaps with one of 0 to k, itself included, hence the modulus k + 1.
    uint32_t r = static_cast<uint32_t>(replay.next());
    // One draw reaches only 32767. The first becomes the high part, giving at most 32767 * 32768 +
    // 32767 = 2^30 - 1, which fits in 32 bits.
    if (k >= 32767) r = r * 32768u + static_cast<uint32_t>(replay.next());
    std::swap(expected[k], expected[r % m]);
  }
  EXPECT_EQ(items, expected);
  // Both consumed the same number of draws: 32766 single, 7233 double.
  EXPECT_EQ(nextRandom(random), replay.next());
}

TEST(RandomGenerator, SmallShuffleUsesOneDrawPerPosition) {
  std::vector<int32_t> items = {0, 1, 2, 3, 4};
  Random random{7};
  randomShuffle(random, items);
  std::vector<int32_t> expected = {0, 1, 2, 3, 4};
  Replay replay(7);
  for (uint32_t k = 1; k < 5; ++k) {
    std::swap(expected[k], expected[static_cast<uint32_t>(replay.next()) % (k + 1)]);
  }
  EXPECT_EQ(items, expected);
  EXPECT_EQ(nextRandom(random), replay.next());
}

// Each value is a generator of its own: drawing from one never moves another.
TEST(RandomGenerator, ValuesDrawIndependently) {
  Random first{7};
  Random second{7};
  Replay replay(7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nextRandom(first), replay.next());
  EXPECT_EQ(second.state, 7u);
  // A fresh Replay is needed, as the one above is already five draws on.
  EXPECT_EQ(nextRandom(second), Replay(7).next());
}

}  // namespace
