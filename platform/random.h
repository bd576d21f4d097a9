#pragma once
// The run's random generator, as a value its owner passes to whatever draws.
// Every draw of a run comes from one generator, in a fixed order, so a fixed
// seed reproduces the whole run.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The generator's whole state: seeding is setting it.
struct Random {
  uint32_t state = 0;
};

// Advances the state (state * 214013 + 2531011) and returns its bits 16-30: 0 ... 32767.
// Inline: breeding draws it a few times per gene vector.
inline int32_t nextRandom(Random& random) {
  random.state = random.state * 214013u + 2531011u;
  return static_cast<int32_t>((random.state >> 16) & 0x7fffu);
}

// Returns the swap partner for position k of a shuffle (m = k + 1): one draw when
// m fits in 15 bits, more for larger spans.
uint32_t shuffleIndex(Random& random, uint32_t m);

// Fisher-Yates over nextRandom(): for k = 1 ... n-1, swaps element k with element
// shuffleIndex(k + 1).
template <typename T>
void randomShuffle(Random& random, std::vector<T>& items) {
  for (size_t k = 1; k < items.size(); ++k) {
    uint32_t j = shuffleIndex(random, static_cast<uint32_t>(k + 1));
    std::swap(items[k], items[j]);
  }
}
