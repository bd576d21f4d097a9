#include "platform/random.h"

namespace {
uint32_t state = 0;
}

void seedRandom(uint32_t seed) { state = seed; }

int32_t nextRandom() {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7fffu);
}

uint32_t shuffleIndex(uint32_t m) {
  uint32_t r = static_cast<uint32_t>(nextRandom());
  uint32_t span = 32767u;
  while (span < m && span != 0xffffffffu) {
    r = r * 32768u + static_cast<uint32_t>(nextRandom());
    span = span * 32768u + 32767u;
  }
  return r % m;
}
