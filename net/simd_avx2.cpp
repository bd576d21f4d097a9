// AVX2 kernels, compiled for that instruction set by function attribute and
// only entered after the CPU has been checked. No fused multiply-add: the sums
// round after every multiply and every add, as the plain path does.
#if defined(__x86_64__)
#include <immintrin.h>

#include "net/batch_kernels.h"
#include "net/propagate.h"
#include "net/sigmoid_replica.h"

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

// Four doubles' worth of the library exponential; *guard gets the lanes that
// must go to the library. Only lanes of t within [-18, 88.73] are meaningful.
VOSTEK_AVX2 inline __m128 exp4(__m128 t, __m256d* guard) {
  namespace sr = sigmoid_replica;
  const __m256d xd = _mm256_cvtps_pd(t);
  const __m256d z = _mm256_mul_pd(_mm256_set1_pd(sr::invLn2Scaled), xd);
  const __m256d shift = _mm256_set1_pd(sr::roundShift);
  __m256d kd = _mm256_add_pd(z, shift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  const __m256d r = _mm256_sub_pd(z, kd);
  const __m256d absR = _mm256_andnot_pd(_mm256_set1_pd(-0.0), r);
  const __m256d kGuard = _mm256_cmp_pd(absR, _mm256_set1_pd(sr::kWindow), _CMP_GT_OQ);

  const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
  const __m256i table = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(sr::powerTable), index, 8);
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(table, _mm256_slli_epi64(ki, 47)));

  const __m256d p = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(sr::c0), r), _mm256_set1_pd(sr::c1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(sr::c2), r), _mm256_set1_pd(1.0));
  __m256d y = _mm256_add_pd(_mm256_mul_pd(p, r2), q);
  y = _mm256_mul_pd(y, s);

  const __m256i dropped = _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(0x1fffffff));
  const __m256i below = _mm256_cmpgt_epi64(dropped, _mm256_set1_epi64x(0x10000000 - sr::midpointWindow - 1));
  const __m256i above = _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x10000000 + sr::midpointWindow + 1), dropped);
  const __m256d midGuard = _mm256_castsi256_pd(_mm256_and_si256(below, above));
  *guard = _mm256_or_pd(kGuard, midGuard);
  return _mm256_cvtpd_ps(y);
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

// The reciprocal step for four lanes: 1 / (1 + e) in double, rounded once to
// float, with e the float exponential (t + t for NaN lanes, as the library gives).
VOSTEK_AVX2 inline __m128 reciprocal4(__m128 e, __m128 t, __m128 isNan) {
  e = _mm_blendv_ps(e, _mm_add_ps(t, t), isNan);
  const __m256d oneD = _mm256_set1_pd(1.0);
  const __m256d d = _mm256_add_pd(oneD, _mm256_cvtps_pd(e));
  return _mm256_cvtpd_ps(_mm256_div_pd(oneD, d));
}

VOSTEK_AVX2 void sigmoidAvx2(float* values, size_t count) {
  namespace sr = sigmoid_replica;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  for (size_t i = 0; i < count; i += 8) {
    const __m256 x = _mm256_load_ps(values + i);
    const __m256 t = _mm256_xor_ps(x, _mm256_set1_ps(-0.0f));
    const __m256 toOne = _mm256_cmp_ps(t, _mm256_set1_ps(sr::saturatesToOne), _CMP_LT_OQ);
    const __m256 toZero = _mm256_cmp_ps(t, _mm256_set1_ps(sr::overflowsToZero), _CMP_GT_OQ);
    const __m256 saturated = _mm256_or_ps(toOne, toZero);
    if (_mm256_movemask_ps(saturated) == 0xff) {  // common with large weights: no exponential needed
      _mm256_store_ps(values + i, _mm256_and_ps(toOne, one));
      continue;
    }
    const __m256 isNan = _mm256_cmp_ps(t, t, _CMP_UNORD_Q);
    // Lanes outside the exponential's range compute garbage that the blends
    // below replace; their guard bits are dropped.
    const __m256 special = _mm256_or_ps(isNan, saturated);

    __m256d guardLow, guardHigh;
    const __m128 tLow = _mm256_castps256_ps128(t);
    const __m128 tHigh = _mm256_extractf128_ps(t, 1);
    const __m128 yLow = reciprocal4(exp4(tLow, &guardLow), tLow, _mm256_castps256_ps128(isNan));
    const __m128 yHigh = reciprocal4(exp4(tHigh, &guardHigh), tHigh, _mm256_extractf128_ps(isNan, 1));
    __m256 y = _mm256_set_m128(yHigh, yLow);
    y = _mm256_blendv_ps(y, one, toOne);
    y = _mm256_blendv_ps(y, zero, toZero);
    _mm256_store_ps(values + i, y);

    const int guard = (_mm256_movemask_pd(guardLow) | (_mm256_movemask_pd(guardHigh) << 4)) &
                      ~_mm256_movemask_ps(special);
    if (guard != 0) {
      alignas(32) float original[8];
      _mm256_store_ps(original, x);
      for (int lane = 0; lane < 8; ++lane) {
        if (guard & (1 << lane)) values[i + lane] = sigmoid(original[lane]);
      }
    }
  }
}

#endif
