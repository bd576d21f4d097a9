/*
 * Joins 15-bit draws as base-32768 digits, then reduces the number modulo m.
 */
#include "platform/random.h"

uint32_t shuffleIndex(Random& random, uint32_t m) {
  uint32_t r = static_cast<uint32_t>(nextRandom(random));
  uint32_t span = 32767u;
  // m = 32768 already takes a second draw, raising span to 1073741823.
  while (span < m && span != 0xffffffffu) {
    r = r * 32768u + static_cast<uint32_t>(nextRandom(random));
    span = span * 32768u + 32767u;
  }
  return r % m;
}
