// SSE2 kernels: the floor of every x86-64 CPU. No fused multiply-add.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "net/batch_kernels.h"
#include "net/propagate.h"
#include "net/sigmoid_replica.h"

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

}  // namespace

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
