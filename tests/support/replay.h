#pragma once
// An independent copy of the generator's recurrence (platform/random.h), so tests can work
// out the expected draws without going through the code under test.
#include <cstdint>
#include <functional>
#include <vector>

struct Replay {
  uint32_t state;
  explicit Replay(uint32_t seed) : state(seed) {}
  int32_t next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7fffu);
  }
};

// Returns the seed whose k-th draw (k >= 1) is `draw`, by stepping the
// recurrence back from a state that yields it.
inline uint32_t seedForDraw(int32_t draw, int k = 1) {
  uint32_t inverse = 214013u;  // Newton steps give the inverse modulo 2^32.
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  uint32_t state = static_cast<uint32_t>(draw) << 16;
  for (int i = 0; i < k; ++i) state = (state - 2531011u) * inverse;
  return state;
}

// Returns the first seed from 0 upward whose first `count` draws satisfy the test.
inline uint32_t seedWhere(int count, const std::function<bool(const std::vector<int32_t>&)>& test) {
  for (uint32_t seed = 0;; ++seed) {
    Replay replay(seed);
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i) draws.push_back(replay.next());
    if (test(draws)) return seed;
  }
}
