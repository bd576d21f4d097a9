/*
 * Recomputes a child gene by gene from the same random numbers that breeding uses, so a test can
 * compare the two. The draws must be taken in the order breeding takes them, as one draw too many
 * or too few shifts all that follow.
 */
#pragma once
// The child's genes that breeding must give, worked out from replayed draws.
#include <vector>

#include "genetic/organism.h"
#include "support/replay.h"

inline std::vector<Gene> replayBreed(Replay& replay, const Organism& a, const Organism& b, int32_t crossoverChance,
                                     int32_t mutationChance) {
  std::vector<Gene> genes = a.genes;
  const bool twoPoint = replay.next() % 2 == 1;
  int32_t offset = 0;
  for (int32_t c = 0; c < geneVectorCount(a); ++c) {
    const int32_t n = geneVector(a, c).length;
    const int32_t start = offset;
    offset += n;
    // A chance of 1 or less crosses every vector and takes no draw.
    if (crossoverChance > 1 && replay.next() % crossoverChance != 0) continue;
    int32_t lo, hi;
    if (!twoPoint) {
      if (n < 2) continue;
      lo = replay.next() % (n - 1) + 1;
      hi = n;
    } else {
      // Two different cuts need n - 1 >= 2; with n = 2 the redraw below would never end.
      if (n < 3) continue;
      int32_t first = replay.next() % (n - 1) + 1;
      int32_t second = replay.next() % (n - 1) + 1;
      while (second == first) second = replay.next() % (n - 1) + 1;
      lo = first < second ? first : second;
      hi = first < second ? second : first;
    }
    for (int32_t p = 0; p < n; ++p) {
      // With n = 5, lo = 1 and hi = 3 the child reads B A A B B.
      if (p < lo || p >= hi) genes[start + p] = b.genes[start + p];
    }
  }
  if (replay.next() % mutationChance == 0 && geneCount(a) > 0) {
    const int32_t attempts = replay.next() % geneVectorCount(a) + 1;
    for (int32_t i = 0; i < attempts; ++i) {
      const int32_t index = replay.next() % geneCount(a);
      const int32_t bit = replay.next() % 32;
      const Gene flipped = genes[index] ^ (1u << bit);
      if ((flipped & 0xffffu) != 0 && (flipped >> 16) != 0) genes[index] = flipped;
    }
  }
  return genes;
}
