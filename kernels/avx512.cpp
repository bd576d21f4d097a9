// AVX-512 kernels (AVX512F only), 16 floats or 8 doubles per register and 32
// registers, compiled for that instruction set by function attribute and only
// entered after the CPU has been checked. No fused multiply-add: the sums round
// after every multiply and every add, as the plain path does. Comparisons give
// mask registers: a NaN lane is false in both ordered comparisons, so it is
// never taken for saturated, and goes back to the plain sigmoid.
#if defined(__x86_64__)
// GCC 12 takes the deliberately undefined sources inside some of these
// intrinsics for uninitialized variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#define VOSTEK_KERNEL_TARGET __attribute__((target("avx512f")))
#include "kernels/layer_kernels.h"

namespace {

struct Avx512 {
  static constexpr SimdLevel level = SimdLevel::avx512;
  static constexpr const char* name = "avx512";
  static bool runsHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
  }
  using DenseTiles = Tiles<Tile<8, 2>, Tile<4, 2>, Tile<1, 2>>;
  static constexpr int longVectors = 8;
  static constexpr int sigmoidGroup = 2;
  static constexpr int groupCandidates = 6;
  static constexpr int groupVectors = 2;

  static constexpr size_t floatLanes = 16;
  static constexpr size_t doubleLanes = 8;
  using Floats = __m512;
  using Doubles = __m512d;
  using Bits = __m512i;
  using Mask = __mmask16;

  VOSTEK_KERNEL_TARGET static __m512 zero() { return _mm512_setzero_ps(); }
  VOSTEK_KERNEL_TARGET static __m512 broadcast(float v) { return _mm512_set1_ps(v); }
  VOSTEK_KERNEL_TARGET static __m512 load(const float* p) { return _mm512_load_ps(p); }
  VOSTEK_KERNEL_TARGET static void store(float* p, __m512 v) { _mm512_store_ps(p, v); }
  VOSTEK_KERNEL_TARGET static __m512 add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
  VOSTEK_KERNEL_TARGET static __m512 subtract(__m512 a, __m512 b) { return _mm512_sub_ps(a, b); }
  VOSTEK_KERNEL_TARGET static __m512 loadUnaligned(const float* p) { return _mm512_loadu_ps(p); }
  // Row i lane c to row c lane i: pairs, then quadruples within the 128-bit
  // blocks, then the 4 x 4 blocks.
  VOSTEK_KERNEL_TARGET static void transpose(__m512* r) {
    __m512 t[16], u[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
      const __m512d a = _mm512_castps_pd(t[4 * i]), b = _mm512_castps_pd(t[4 * i + 1]);
      const __m512d c = _mm512_castps_pd(t[4 * i + 2]), d = _mm512_castps_pd(t[4 * i + 3]);
      u[4 * i] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, c));
      u[4 * i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, c));
      u[4 * i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(b, d));
      u[4 * i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(b, d));
    }
    for (int k = 0; k < 4; ++k) {
      const __m512 x0 = _mm512_shuffle_f32x4(u[k], u[4 + k], 0x44);
      const __m512 x1 = _mm512_shuffle_f32x4(u[k], u[4 + k], 0xee);
      const __m512 x2 = _mm512_shuffle_f32x4(u[8 + k], u[12 + k], 0x44);
      const __m512 x3 = _mm512_shuffle_f32x4(u[8 + k], u[12 + k], 0xee);
      r[k] = _mm512_shuffle_f32x4(x0, x2, 0x88);
      r[4 + k] = _mm512_shuffle_f32x4(x0, x2, 0xdd);
      r[8 + k] = _mm512_shuffle_f32x4(x1, x3, 0x88);
      r[12 + k] = _mm512_shuffle_f32x4(x1, x3, 0xdd);
    }
  }
  // When both sources are NaN, x86 returns the first source's. The plain pass
  // multiplies weight * value and adds sum + product, so pinning the operand
  // order here keeps NaN payloads identical whatever the compiler does. "v": any of the 32 registers.
  VOSTEK_KERNEL_TARGET static __m512 mulWeight(__m512 weight, __m512 x) {
    __m512 product;
    __asm__("vmulps %2, %1, %0" : "=v"(product) : "v"(weight), "v"(x));
    return product;
  }
  VOSTEK_KERNEL_TARGET static __m512 addToSum(__m512 sum, __m512 p) {
    __asm__("vaddps %1, %0, %0" : "+v"(sum) : "v"(p));
    return sum;
  }
  // The float logic operations are AVX512DQ; the integer ones are in AVX512F.
  VOSTEK_KERNEL_TARGET static __m512 negate(__m512 a) {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
  }
  VOSTEK_KERNEL_TARGET static __mmask16 less(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  VOSTEK_KERNEL_TARGET static __mmask16 greater(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  VOSTEK_KERNEL_TARGET static __mmask16 unordered(__m512 a) { return _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q); }
  VOSTEK_KERNEL_TARGET static unsigned laneBits(__mmask16 m) { return static_cast<unsigned>(m); }
  VOSTEK_KERNEL_TARGET static __m512 select(__mmask16 m, __m512 ifTrue, __m512 ifFalse) {
    return _mm512_mask_blend_ps(m, ifFalse, ifTrue);
  }

  VOSTEK_KERNEL_TARGET static __m512d broadcast(double v) { return _mm512_set1_pd(v); }
  VOSTEK_KERNEL_TARGET static __m512d add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m512d sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m512d mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m512d div(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }
  template <int half>
  VOSTEK_KERNEL_TARGET static __m512d widen(__m512 a) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), half)));
  }
  VOSTEK_KERNEL_TARGET static __m512 narrow(__m512d low, __m512d high) {
    const __m512d lowHalf = _mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(low)));
    return _mm512_castpd_ps(_mm512_insertf64x4(lowHalf, _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
  }
  VOSTEK_KERNEL_TARGET static __m512d roundToFloat(__m512d a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }

  VOSTEK_KERNEL_TARGET static __m512i bitsOf(__m512d a) { return _mm512_castpd_si512(a); }
  VOSTEK_KERNEL_TARGET static __m512d fromBits(__m512i a) { return _mm512_castsi512_pd(a); }
  VOSTEK_KERNEL_TARGET static __m512i broadcastBits(uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  VOSTEK_KERNEL_TARGET static __m512i andBits(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
  VOSTEK_KERNEL_TARGET static __m512i andNotBits(__m512i a, __m512i b) { return _mm512_andnot_si512(a, b); }
  VOSTEK_KERNEL_TARGET static __m512i addBits(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
  template <int n>
  VOSTEK_KERNEL_TARGET static __m512i shiftLeft(__m512i a) {
    return _mm512_slli_epi64(a, n);
  }
  VOSTEK_KERNEL_TARGET static __m512d gather(const double* table, __m512i index) {
    return _mm512_i64gather_pd(index, table, 8);
  }
  VOSTEK_KERNEL_TARGET static unsigned equalBits(__m512i a, __m512i b) {
    return static_cast<unsigned>(_mm512_cmpeq_epi64_mask(a, b));
  }
};

}  // namespace

VOSTEK_EXPORT_KERNELS(avx512, Avx512)

#endif
