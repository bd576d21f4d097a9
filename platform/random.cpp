#include "platform/random.h"

int32_t nextRandom(Random& random) {
  random.state = random.state * 214013u + 2531011u;
  return static_cast<int32_t>((random.state >> 16) & 0x7fffu);
}

uint32_t shuffleIndex(Random& random, uint32_t m) {
  uint32_t r = static_cast<uint32_t>(nextRandom(random));
  uint32_t span = 32767u;
  while (span < m && span != 0xffffffffu) {
    r = r * 32768u + static_cast<uint32_t>(nextRandom(random));
    span = span * 32768u + 32767u;
  }
  return r % m;
}
