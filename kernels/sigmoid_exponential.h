#pragma once
// The sigmoid() of kernels.h (e = expf(-x) rounded to float32, then 1 / (1 + e)
// in double rounded once to float32) without calling expf: the exponential is
// computed in double far more accurately than float needs, rounded to float, and
// a lane is handed back to sigmoid() whenever that rounding could differ from
// expf's. The per-lane code here is the reference for the vector kernels, which
// perform the same double operations in the same order and so hand back the
// same lanes.
//
// Method, for the float t = -x with -18 <= t <= 88.72...:
//   k = nearest integer to t * 256/ln2 (ties to even), so t = k ln2/256 + r with
//   |r| <= ln2/512 (and a sliver from rounding t * 256/ln2 to double);
//   r = (t - k*hi) - k*lo with ln2/256 = hi + lo, hi being ln2 cut to 32 bits
//   and divided by 256;
//   exp(t) = 2^(k >> 8) * 2^((k & 255)/256) * exp(r), the middle factor from a
//   table filled once at run time with exp2, exp(r) by its Taylor polynomial of
//   degree 4.
//
// Error of the double y against the exact exp(t), relative, in units of 2^-53:
//   - k*hi is exact: |k| <= 2^15 and hi is a multiple of 2^-40 below 2^32 * 2^-40.
//     t - k*hi is exact: for k != 0, |t| >= ln2/512 > 2^-10 makes t a multiple of
//     2^-33, so the difference is a multiple of 2^-40 below 2^-9 in size;
//   - r: k*lo (|lo| < 2^-40) and the subtraction round by at most 2^-78 and
//     2^-63; ln2 itself is known to 2^-65 (long double), times |k| / 256 that is
//     2^-58: altogether |dr| < 2^-57.9, i.e. 0.04 of exp(r);
//   - truncation: |r|^5 / 120 * e^|r| <= 0.001354^5 / 120 < 2^-54.5: 0.34;
//   - coefficients RN(1/6), RN(1/24): below 2^-53 * r^3 / 6: nil; evaluation:
//     1 + r and the final add round by one unit each, the terms of r^2 and
//     beyond (below 2^-19 of the sum) add nothing noticeable: 2;
//   - table entry, taken as within 1 unit of its last place: 2;
//     scaling by 2^(k >> 8) is exact (the result stays a normal double);
//   - the final product: 1.
// Total below 5.4 * 2^-53 < 2^-50, under 2^-26 of a float unit in the last place.
// (Were long double no wider than double, ln2's error would add 2^-47.)
//
// Rounding y to float then gives the correctly rounded exp(t) unless y lies
// within 2^-26 units of a float rounding midpoint. The library's expf is not
// always correctly rounded: on this machine its worst error is 0.5017 units
// (measured on every float of the range, also with the library's use of fused
// multiply-add masked off), so it can differ only when exp(t) is within 0.0017
// units of a midpoint. A lane is therefore handed back when y lies within 2^-7
// (0.0078) units of a midpoint, close to five times that margin, which hands
// back 2^-6 of the lanes whose exponential is far from 1. The exhaustive test in
// tests/kernels proves the choice against the library it runs with, on every
// kernel the CPU has.
//
// A narrower window would still pass that test here (2^-9 is 0.0020 units, just
// above 0.0017), but it buys little: with 2^-9 the kernel bench's sigmoid hands
// back 0.49 % of ordinary sums instead of 1.32 % and runs about 3 % faster on
// AVX-512 (within the noise on AVX2), while the margin for another build of the
// library, whose expf may err a little differently, would shrink from five times
// to 1.15 times. So the window stays at 2^-7.
//
// Outside [-18, 88.72...]: for t < -18, e < 2^-25.9 and 1 / (1 + e) rounds to
// 1.0f; above the largest float below ln(FLT_MAX), expf overflows to infinity and
// the quotient is +0. NaN lanes are always handed back.
#include <cstdint>
#include <cstring>

namespace sigmoid_exponential {

inline constexpr int tableBits = 8;
inline constexpr int tableSize = 1 << tableBits;  // 2^(i/256), i = 0 .. 255
inline constexpr long double ln2 = 0.693147180559945309417232121458176568075500134360255254L;
// Multiplying t by this and rounding gives k.
inline constexpr double stepsPerLn2 = static_cast<double>(tableSize / ln2);
// ln2 cut to 32 bits, over 256 (a multiple of 2^-40), and the rest of ln2/256.
inline constexpr double ln2StepHi = static_cast<double>(static_cast<int64_t>(ln2 * 0x1p32L)) * 0x1p-32 / tableSize;
inline constexpr double ln2StepLo = static_cast<double>(ln2 / tableSize - ln2StepHi);
// Taylor coefficients 1/j! for j = 3, 4 (those for 0, 1, 2 are exact).
inline constexpr double inverse3Factorial = 1.0 / 6.0;
inline constexpr double inverse4Factorial = 1.0 / 24.0;
// Adding and then subtracting this rounds a double below 2^51 to an integer.
inline constexpr double roundingShift = 0x1.8p52;

// t below this: the sigmoid is exactly 1.0f.
inline constexpr float saturatesToOne = -18.0f;
// t above this (the largest float whose exponential is below FLT_MAX): +0.
inline constexpr float overflowsToZero = 0x1.62e42ep6f;

// The rounding of a double to float drops its 29 low mantissa bits; the float
// midpoint sits at 2^28 of them. A lane is in the window when those bits lie in
// [2^28 - 2^windowLog2, 2^28 + 2^windowLog2): after adding 2^windowLog2 the
// bits 23 .. 28 (for windowLog2 = 22) read exactly 100000.
inline constexpr int windowLog2 = 22;
inline constexpr uint64_t windowOffset = uint64_t{1} << windowLog2;
inline constexpr uint64_t windowMask = ((uint64_t{1} << 29) - 1) & ~((uint64_t{2} << windowLog2) - 1);
inline constexpr uint64_t windowMatch = uint64_t{1} << 28;
static_assert(windowLog2 < 28, "the window must lie inside one float step");

// Returns the table of 2^(i/256) for i = 0 .. 255, filled on first use.
const double* exponentialTable();

// Returns true when y, rounded to float, might not round as expf's result does
// (y positive and within the normal float range).
inline bool nearFloatMidpoint(double y) {
  uint64_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  return ((bits + windowOffset) & windowMask) == windowMatch;
}

// Returns exp(t) in double for -18 <= t <= 88.73, to within 2^-50 relative.
inline double exponential(float t, const double* table) {
  const double td = static_cast<double>(t);
  const double shifted = td * stepsPerLn2 + roundingShift;
  const double kd = shifted - roundingShift;
  const double r = (td - kd * ln2StepHi) - kd * ln2StepLo;
  // (1 + r) + r^2 ((1/2 + r/6) + r^2 / 24): a shorter chain of dependent steps
  // than Horner's rule.
  const double r2 = r * r;
  const double low = 1.0 + r;
  const double middle = 0.5 + r * inverse3Factorial;
  const double upper = middle + r2 * inverse4Factorial;
  const double p = low + r2 * upper;
  // The low bits of shifted hold k (two's complement): k & 255 picks the entry,
  // the rest, moved into the exponent field, multiplies it by 2^(k >> 8).
  uint64_t kBits;
  std::memcpy(&kBits, &shifted, sizeof kBits);
  const uint64_t index = kBits & (tableSize - 1);
  uint64_t bits;
  std::memcpy(&bits, &table[index], sizeof bits);
  bits += (kBits & ~uint64_t{tableSize - 1}) << (52 - tableBits);
  double s;
  std::memcpy(&s, &bits, sizeof s);
  return s * p;
}

// One lane: writes the sigmoid of x to *out and returns true, or returns false
// when the lane must be computed by sigmoid().
inline bool sigmoidLane(float x, const double* table, float* out) {
  const float t = -x;
  if (t < saturatesToOne) {
    *out = 1.0f;
    return true;
  }
  if (t > overflowsToZero) {
    *out = 0.0f;
    return true;
  }
  if (t != t) return false;
  const double y = exponential(t, table);
  if (nearFloatMidpoint(y)) return false;
  const float e = static_cast<float>(y);
  *out = static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
  return true;
}

}  // namespace sigmoid_exponential
