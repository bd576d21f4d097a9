// AVX2 kernels, compiled for that instruction set by function attribute and
// only entered after the CPU has been checked. No fused multiply-add: the sums
// round after every multiply and every add, as the plain path does.
#if defined(__x86_64__)
#include <immintrin.h>

#include "net/batch_kernels.h"
#include "net/propagate.h"
#include "net/sigmoid_exponential.h"

#define VOSTEK_AVX2 __attribute__((target("avx2")))

namespace {

// acc + p with acc as the first source. When both are NaN, x86 returns the first
// source's NaN; the plain loop keeps its running sum first, so pinning the order
// here keeps NaN payloads identical whatever the register allocator does.
VOSTEK_AVX2 inline __m256 addToSum(__m256 acc, __m256 p) {
  __asm__("vaddps %1, %0, %0" : "+x"(acc) : "x"(p));
  return acc;
}

// NJ neurons over V vectors (8 Samples each) starting at offset in every row.
template <int NJ, int V>
VOSTEK_AVX2 inline void denseTile(const float* const* inRows, int32_t inputs, const float* w, size_t stride,
                                  float* const* outRows, size_t offset) {
  __m256 acc[NJ][V];
  const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
    const __m256 bias = _mm256_set1_ps(w[j * stride]);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[j][v] = _mm256_add_ps(zero, bias);  // 0.0 + bias, as the plain sum starts
  }
  for (int32_t k = 0; k < inputs; ++k) {
    const float* row = inRows[k] + offset;
    __m256 x[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) x[v] = _mm256_load_ps(row + 8 * v);
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const __m256 weight = _mm256_broadcast_ss(w + j * stride + static_cast<size_t>(k) + 1);
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) acc[j][v] = addToSum(acc[j][v], _mm256_mul_ps(weight, x[v]));
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) _mm256_store_ps(outRows[j] + offset + 8 * v, acc[j][v]);
  }
}

// exp(t) in double for four lanes, the same operations in the same order as
// sigmoid_exponential::exponential; *nearMidpoint gets the lanes whose rounding
// to float is too close to call. Only lanes of t within [-18, 88.73] mean anything.
VOSTEK_AVX2 inline __m256d exponential4(__m128 t, const double* table, __m256d* nearMidpoint) {
  namespace se = sigmoid_exponential;
  const __m256d td = _mm256_cvtps_pd(t);
  const __m256d shift = _mm256_set1_pd(se::roundingShift);
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(td, _mm256_set1_pd(se::stepsPerLn2)), shift);
  const __m256d kd = _mm256_sub_pd(shifted, shift);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(td, _mm256_mul_pd(kd, _mm256_set1_pd(se::ln2StepHi))),
                                  _mm256_mul_pd(kd, _mm256_set1_pd(se::ln2StepLo)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d low = _mm256_add_pd(_mm256_set1_pd(1.0), r);
  const __m256d middle =
      _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(r, _mm256_set1_pd(se::inverse3Factorial)));
  const __m256d upper = _mm256_add_pd(middle, _mm256_mul_pd(r2, _mm256_set1_pd(se::inverse4Factorial)));
  const __m256d p = _mm256_add_pd(low, _mm256_mul_pd(r2, upper));

  const __m256i kBits = _mm256_castpd_si256(shifted);
  const __m256i indexMask = _mm256_set1_epi64x(se::tableSize - 1);
  const __m256i index = _mm256_and_si256(kBits, indexMask);
  // Every lane gathered; the masked form only so that no lane starts undefined.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256i power =
      _mm256_castpd_si256(_mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, index, all, 8));
  const __m256i scale = _mm256_slli_epi64(_mm256_andnot_si256(indexMask, kBits), 52 - se::tableBits);
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(power, scale));
  const __m256d y = _mm256_mul_pd(s, p);

  const __m256i offset = _mm256_add_epi64(_mm256_castpd_si256(y), _mm256_set1_epi64x(se::windowOffset));
  *nearMidpoint = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
      _mm256_and_si256(offset, _mm256_set1_epi64x(se::windowMask)), _mm256_set1_epi64x(se::windowMatch)));
  return y;
}

}  // namespace

VOSTEK_AVX2 void denseBlockAvx2(const float* const* inRows, int32_t inputs, const float* weights,
                                int32_t neurons, float* const* outRows) {
  const size_t stride = static_cast<size_t>(inputs) + 1;
  int32_t j = 0;
  for (; j + 4 <= neurons; j += 4) {
    const float* w = weights + static_cast<size_t>(j) * stride;
    for (size_t offset = 0; offset < blockSamples; offset += 16) {
      denseTile<4, 2>(inRows, inputs, w, stride, outRows + j, offset);
    }
  }
  for (; j < neurons; ++j) {
    denseTile<1, 4>(inRows, inputs, weights + static_cast<size_t>(j) * stride, stride, outRows + j, 0);
  }
}

// The reciprocal step for four lanes: y rounded to float, then 1 / (1 + e) in
// double, rounded once to float.
VOSTEK_AVX2 inline __m128 reciprocal4(__m256d y) {
  const __m256d oneD = _mm256_set1_pd(1.0);
  const __m256d d = _mm256_add_pd(oneD, _mm256_cvtps_pd(_mm256_cvtpd_ps(y)));
  return _mm256_cvtpd_ps(_mm256_div_pd(oneD, d));
}

VOSTEK_AVX2 size_t sigmoidAvx2(float* values, size_t count) {
  namespace se = sigmoid_exponential;
  const double* table = se::exponentialTable();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  size_t handedBack = 0;
  for (size_t i = 0; i < count; i += 8) {
    const __m256 x = _mm256_load_ps(values + i);
    const __m256 t = _mm256_xor_ps(x, _mm256_set1_ps(-0.0f));
    const __m256 toOne = _mm256_cmp_ps(t, _mm256_set1_ps(se::saturatesToOne), _CMP_LT_OQ);
    const __m256 toZero = _mm256_cmp_ps(t, _mm256_set1_ps(se::overflowsToZero), _CMP_GT_OQ);
    const __m256 saturated = _mm256_or_ps(toOne, toZero);
    const int saturatedBits = _mm256_movemask_ps(saturated);
    if (saturatedBits == 0xff) {  // common with large weights: no exponential needed
      _mm256_store_ps(values + i, _mm256_and_ps(toOne, one));
      continue;
    }
    // Saturated lanes compute garbage that the blends below replace; their
    // hand-back bits are dropped. NaN lanes are always handed back.
    const int nanBits = _mm256_movemask_ps(_mm256_cmp_ps(t, t, _CMP_UNORD_Q));

    __m256d nearLow, nearHigh;
    const __m128 yLow = reciprocal4(exponential4(_mm256_castps256_ps128(t), table, &nearLow));
    const __m128 yHigh = reciprocal4(exponential4(_mm256_extractf128_ps(t, 1), table, &nearHigh));
    __m256 y = _mm256_set_m128(yHigh, yLow);
    y = _mm256_blendv_ps(y, one, toOne);
    y = _mm256_blendv_ps(y, zero, toZero);
    _mm256_store_ps(values + i, y);

    unsigned handBack =
        ((_mm256_movemask_pd(nearLow) | (_mm256_movemask_pd(nearHigh) << 4)) & ~saturatedBits) | nanBits;
    if (handBack != 0) {
      alignas(32) float original[8];
      _mm256_store_ps(original, x);
      handedBack += static_cast<size_t>(__builtin_popcount(handBack));
      for (; handBack != 0; handBack &= handBack - 1) {
        const int lane = __builtin_ctz(handBack);
        values[i + lane] = sigmoid(original[lane]);
      }
    }
  }
  return handedBack;
}

#endif
