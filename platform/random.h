#pragma once
// The one random generator of the process. Every draw of the system comes from
// it, in a fixed order, so a fixed seed reproduces a whole run.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sets the generator's 32-bit state.
void seedRandom(uint32_t seed);
// Advances the state (state * 214013 + 2531011) and returns its bits 16-30: 0 ... 32767.
int32_t nextRandom();

// Returns the swap partner for position k of a shuffle (m = k + 1): one draw when
// m fits in 15 bits, more for larger spans.
uint32_t shuffleIndex(uint32_t m);

// Fisher-Yates over nextRandom(): for k = 1 ... n-1, swaps element k with element
// shuffleIndex(k + 1).
template <typename T>
void randomShuffle(std::vector<T>& items) {
  for (size_t k = 1; k < items.size(); ++k) {
    uint32_t j = shuffleIndex(static_cast<uint32_t>(k + 1));
    std::swap(items[k], items[j]);
  }
}
