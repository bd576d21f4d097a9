// SSE2 kernels: the floor of every x86-64 CPU. No fused multiply-add.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "net/batch_kernels.h"
#include "net/propagate.h"
#include "net/sigmoid_exponential.h"

namespace {

// acc + p with acc as the first operand. When both are NaN, x86 returns the
// first operand's NaN; the plain loop keeps its running sum first, so pinning the
// order here keeps NaN payloads identical whatever the register allocator does.
inline __m128 addToSum(__m128 acc, __m128 p) {
  __asm__("addps %1, %0" : "+x"(acc) : "x"(p));
  return acc;
}

// NJ neurons over V vectors (4 Samples each) starting at offset in every row.
template <int NJ, int V>
inline void denseTile(const float* const* inRows, int32_t inputs, const float* w, size_t stride,
                      float* const* outRows, size_t offset) {
  __m128 acc[NJ][V];
  const __m128 zero = _mm_setzero_ps();
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
    const __m128 bias = _mm_set1_ps(w[j * stride]);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[j][v] = _mm_add_ps(zero, bias);
  }
  for (int32_t k = 0; k < inputs; ++k) {
    const float* row = inRows[k] + offset;
    __m128 x[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) x[v] = _mm_load_ps(row + 4 * v);
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const __m128 weight = _mm_set1_ps(w[j * stride + static_cast<size_t>(k) + 1]);
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) acc[j][v] = addToSum(acc[j][v], _mm_mul_ps(weight, x[v]));
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) _mm_store_ps(outRows[j] + offset + 4 * v, acc[j][v]);
  }
}

// exp(t) in double for the low two lanes of t, the same operations in the same
// order as sigmoid_exponential::exponential; *nearMidpoint gets a bit per lane
// whose rounding to float is too close to call. Only lanes of t within
// [-18, 88.73] mean anything.
inline __m128d exponential2(__m128 t, const double* table, int* nearMidpoint) {
  namespace se = sigmoid_exponential;
  const __m128d td = _mm_cvtps_pd(t);
  const __m128d shift = _mm_set1_pd(se::roundingShift);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(td, _mm_set1_pd(se::stepsPerLn2)), shift);
  const __m128d kd = _mm_sub_pd(shifted, shift);
  const __m128d r = _mm_sub_pd(_mm_sub_pd(td, _mm_mul_pd(kd, _mm_set1_pd(se::ln2StepHi))),
                               _mm_mul_pd(kd, _mm_set1_pd(se::ln2StepLo)));
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d low = _mm_add_pd(_mm_set1_pd(1.0), r);
  const __m128d middle = _mm_add_pd(_mm_set1_pd(0.5), _mm_mul_pd(r, _mm_set1_pd(se::inverse3Factorial)));
  const __m128d upper = _mm_add_pd(middle, _mm_mul_pd(r2, _mm_set1_pd(se::inverse4Factorial)));
  const __m128d p = _mm_add_pd(low, _mm_mul_pd(r2, upper));

  const __m128i kBits = _mm_castpd_si128(shifted);
  const __m128i indexMask = _mm_set1_epi64x(se::tableSize - 1);
  const __m128i index = _mm_and_si128(kBits, indexMask);
  const int i0 = _mm_cvtsi128_si32(index);
  const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(index, 8));
  const __m128i power = _mm_castpd_si128(_mm_loadh_pd(_mm_load_sd(table + i0), table + i1));
  const __m128i scale = _mm_slli_epi64(_mm_andnot_si128(indexMask, kBits), 52 - se::tableBits);
  const __m128d s = _mm_castsi128_pd(_mm_add_epi64(power, scale));
  const __m128d y = _mm_mul_pd(s, p);

  const __m128i offset = _mm_add_epi64(_mm_castpd_si128(y), _mm_set1_epi64x(se::windowOffset));
  // The window lies in each double's low word; the high words compare 0 with 0.
  const __m128i match = _mm_cmpeq_epi32(_mm_and_si128(offset, _mm_set1_epi64x(se::windowMask)),
                                        _mm_set1_epi64x(se::windowMatch));
  const int words = _mm_movemask_ps(_mm_castsi128_ps(match));
  *nearMidpoint = (words & 1) | ((words >> 1) & 2);
  return y;
}

// The reciprocal step for two lanes: y rounded to float, then 1 / (1 + e) in
// double, rounded once to float (in the low two lanes of the result).
inline __m128 reciprocal2(__m128d y) {
  const __m128d oneD = _mm_set1_pd(1.0);
  const __m128d d = _mm_add_pd(oneD, _mm_cvtps_pd(_mm_cvtpd_ps(y)));
  return _mm_cvtpd_ps(_mm_div_pd(oneD, d));
}

}  // namespace

size_t sigmoidSse2(float* values, size_t count) {
  namespace se = sigmoid_exponential;
  const double* table = se::exponentialTable();
  const __m128 one = _mm_set1_ps(1.0f);
  size_t handedBack = 0;
  for (size_t i = 0; i < count; i += 4) {
    const __m128 x = _mm_load_ps(values + i);
    const __m128 t = _mm_xor_ps(x, _mm_set1_ps(-0.0f));
    const __m128 toOne = _mm_cmplt_ps(t, _mm_set1_ps(se::saturatesToOne));
    const __m128 toZero = _mm_cmpgt_ps(t, _mm_set1_ps(se::overflowsToZero));
    const int saturatedBits = _mm_movemask_ps(_mm_or_ps(toOne, toZero));
    if (saturatedBits == 0xf) {
      _mm_store_ps(values + i, _mm_and_ps(toOne, one));
      continue;
    }
    // Saturated lanes compute garbage that the selects below replace; their
    // hand-back bits are dropped. NaN lanes are always handed back.
    const int nanBits = _mm_movemask_ps(_mm_cmpunord_ps(t, t));

    int nearLow, nearHigh;
    const __m128 yLow = reciprocal2(exponential2(t, table, &nearLow));
    const __m128 yHigh = reciprocal2(exponential2(_mm_movehl_ps(t, t), table, &nearHigh));
    __m128 y = _mm_movelh_ps(yLow, yHigh);
    y = _mm_or_ps(_mm_and_ps(toOne, one), _mm_andnot_ps(toOne, y));
    y = _mm_andnot_ps(toZero, y);
    _mm_store_ps(values + i, y);

    unsigned handBack = ((nearLow | (nearHigh << 2)) & ~saturatedBits) | nanBits;
    if (handBack != 0) {
      alignas(16) float original[4];
      _mm_store_ps(original, x);
      handedBack += static_cast<size_t>(__builtin_popcount(handBack));
      for (; handBack != 0; handBack &= handBack - 1) {
        const int lane = __builtin_ctz(handBack);
        values[i + lane] = sigmoid(original[lane]);
      }
    }
  }
  return handedBack;
}

void denseBlockSse2(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                    float* const* outRows) {
  const size_t stride = static_cast<size_t>(inputs) + 1;
  int32_t j = 0;
  for (; j + 4 <= neurons; j += 4) {
    const float* w = weights + static_cast<size_t>(j) * stride;
    for (size_t offset = 0; offset < blockSamples; offset += 8) {
      denseTile<4, 2>(inRows, inputs, w, stride, outRows + j, offset);
    }
  }
  for (; j < neurons; ++j) {
    const float* w = weights + static_cast<size_t>(j) * stride;
    for (size_t offset = 0; offset < blockSamples; offset += 16) {
      denseTile<1, 4>(inRows, inputs, w, stride, outRows + j, offset);
    }
  }
}

#endif
