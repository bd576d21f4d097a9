#pragma once
// The logistic sigmoid of propagate.h (e = expf(-x) in float32, then 1 / (1 + e)
// in double, rounded once to float32) evaluated without calling expf, giving
// the same float32 as the library for every float32 x, or saying that it cannot
// vouch for a lane (the caller then uses sigmoid() from propagate.h for it).
//
// The exponential follows the C library's own float exponential step for step:
// x * 32/ln2 = k + r in double, 2^(k/32) from a 32-entry table of 2^(i/32),
// a cubic in r, the product rounded once to float. The library has a variant
// that fuses multiply-adds; its intermediate values differ from the unfused
// ones by less than 2^-46 relative, so any lane whose double result lies within
// 2^-42 of a float rounding midpoint, or whose k could round the other way, is
// handed back. Outside [-18, 88.72...] for -x the result is exactly 1 or 0.
#include <cstdint>
#include <cstring>

namespace sigmoid_replica {

// Bits of 2^(i/32) (correctly rounded doubles) less i << 47, so that adding
// k << 47 puts the power 2^(k/32) together in one integer add.
alignas(64) inline constexpr uint64_t powerTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

inline constexpr double invLn2Scaled = 0x1.71547652b82fep+5;  // 32 / ln 2
inline constexpr double roundShift = 0x1.8p+52;               // adding it rounds to an integer
inline constexpr double c0 = 0x1.c6af84b912394p-20;
inline constexpr double c1 = 0x1.ebfce50fac4f3p-13;
inline constexpr double c2 = 0x1.62e42ff0c52d6p-6;

// -x below this gives expf(-x) < 2^-26, so 1 / (1 + e) rounds to the float 1.
inline constexpr float saturatesToOne = -18.0f;
// -x above this overflows expf to infinity, so the sigmoid is +0.
inline constexpr float overflowsToZero = 0x1.62e42ep6f;
// Half-width of the midpoint window, in units of the double's last place.
inline constexpr int64_t midpointWindow = 4096;
// |r| above this may round k the other way in the fused variant.
inline constexpr double kWindow = 0.5 - 0x1p-30;

// Returns true when the double y, rounded to float, could round differently in
// the fused variant of the library (y positive and in the normal float range).
inline bool nearFloatMidpoint(double y) {
  uint64_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  const int64_t dropped = static_cast<int64_t>(bits & 0x1fffffffu) - 0x10000000;
  return dropped <= midpointWindow && dropped >= -midpointWindow;
}

// One lane: writes the sigmoid of x to *out and returns true, or returns false
// when the lane must go to the library. NaN and infinities are handled here.
inline bool sigmoidLane(float x, float* out) {
  const float t = -x;
  if (t != t) {  // NaN: the library returns t + t from expf
    const float e = t + t;
    *out = static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
    return true;
  }
  if (t < saturatesToOne) {
    *out = 1.0f;
    return true;
  }
  if (t > overflowsToZero) {
    *out = 0.0f;
    return true;
  }
  const double xd = static_cast<double>(t);
  const double z = invLn2Scaled * xd;
  double kd = z + roundShift;
  uint64_t ki;
  std::memcpy(&ki, &kd, sizeof ki);
  kd = kd - roundShift;
  const double r = z - kd;
  if (r > kWindow || r < -kWindow) return false;
  const uint64_t sbits = powerTable[ki % 32] + (ki << 47);
  double s;
  std::memcpy(&s, &sbits, sizeof s);
  const double p = c0 * r + c1;
  const double r2 = r * r;
  const double q = c2 * r + 1.0;
  double y = p * r2 + q;
  y = y * s;
  if (nearFloatMidpoint(y)) return false;
  const float e = static_cast<float>(y);
  *out = static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
  return true;
}

}  // namespace sigmoid_replica
