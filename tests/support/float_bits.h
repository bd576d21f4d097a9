#pragma once
// Bit patterns of floats, for comparing results bit for bit (NaN payloads and
// signed zeros included).
#include <cstdint>
#include <cstring>

inline uint32_t bitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline float fromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}
