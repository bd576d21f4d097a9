// AVX2 kernels, 8 floats or 4 doubles per register, compiled for that
// instruction set by function attribute and only entered after the CPU has been
// checked. No fused multiply-add: the sums round after every multiply and every
// add, as the plain path does.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Supplies the 256-bit register operations that the shared kernel templates are written against,
// then instantiates those templates behind four plain functions. The macro has to be defined
// before layer_kernels.h is included, because that header puts it on its templates and stops the
// build without it. The traits hold no state, and each wrapper passes its arguments on unchanged,
// fixing only the tile shapes or register counts. The tables in kernels.cpp take the wrappers'
// addresses.
#define VOSTEK_KERNEL_TARGET __attribute__((target("avx2")))
#include "kernels/layer_kernels.h"

namespace {

struct Avx2 {
  static constexpr SimdLevel level = SimdLevel::avx2;
  static constexpr const char* name = "avx2";
  // The CPU's answer also covers the operating system saving the wider registers.
  static bool runsHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }
  using DenseTiles = Tiles<Tile<4, 2>, Tile<1, 4>>;
  static constexpr int longVectors = 8;
  static constexpr int sigmoidGroup = 2;
  static constexpr int groupCandidates = 4;
  static constexpr int groupVectors = 2;

  static constexpr size_t floatLanes = 8;
  static constexpr size_t doubleLanes = 4;
  using Floats = __m256;
  using Doubles = __m256d;
  using Bits = __m256i;
  using Mask = __m256;

  VOSTEK_KERNEL_TARGET static __m256 zero() { return _mm256_setzero_ps(); }
  VOSTEK_KERNEL_TARGET static __m256 broadcast(float v) { return _mm256_set1_ps(v); }
  VOSTEK_KERNEL_TARGET static __m256 load(const float* p) { return _mm256_load_ps(p); }
  VOSTEK_KERNEL_TARGET static void store(float* p, __m256 v) { _mm256_store_ps(p, v); }
  VOSTEK_KERNEL_TARGET static __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
  VOSTEK_KERNEL_TARGET static __m256 subtract(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
  VOSTEK_KERNEL_TARGET static __m256 loadUnaligned(const float* p) { return _mm256_loadu_ps(p); }
  // Row i lane c to row c lane i: pairs, then quadruples within the halves, then the halves.
  VOSTEK_KERNEL_TARGET static void transpose(__m256* r) {
    __m256 t[8], u[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    // Moving two floats as one double keeps the pairs whole. Afterwards u[k] holds lanes k and k +
    // 4 of rows 0 to 3, and u[4 + k] the same lanes of rows 4 to 7.
    for (int i = 0; i < 2; ++i) {
      const __m256d a = _mm256_castps_pd(t[4 * i]), b = _mm256_castps_pd(t[4 * i + 1]);
      const __m256d c = _mm256_castps_pd(t[4 * i + 2]), d = _mm256_castps_pd(t[4 * i + 3]);
      u[4 * i] = _mm256_castpd_ps(_mm256_unpacklo_pd(a, c));
      u[4 * i + 1] = _mm256_castpd_ps(_mm256_unpackhi_pd(a, c));
      u[4 * i + 2] = _mm256_castpd_ps(_mm256_unpacklo_pd(b, d));
      u[4 * i + 3] = _mm256_castpd_ps(_mm256_unpackhi_pd(b, d));
    }
    // 0x20 joins the two low halves and 0x31 the two high ones: for k = 1, r[1] gets lane 1 of all
    // eight rows and r[5] gets lane 5.
    for (int k = 0; k < 4; ++k) {
      r[k] = _mm256_permute2f128_ps(u[k], u[4 + k], 0x20);
      r[4 + k] = _mm256_permute2f128_ps(u[k], u[4 + k], 0x31);
    }
  }
  // When both sources are NaN, x86 returns the first source's. The plain pass
  // multiplies weight * value and adds sum + product, so pinning the operand
  // order here keeps NaN payloads identical whatever the compiler does.
  VOSTEK_KERNEL_TARGET static __m256 mulWeight(__m256 weight, __m256 x) {
    __m256 product;
    // In this operand order the destination comes last and the first source just before it, so %1
    // (weight) is the one whose NaN wins.
    __asm__("vmulps %2, %1, %0" : "=x"(product) : "x"(weight), "x"(x));
    return product;
  }
  VOSTEK_KERNEL_TARGET static __m256 addToSum(__m256 sum, __m256 p) {
    __asm__("vaddps %1, %0, %0" : "+x"(sum) : "x"(p));
    return sum;
  }
  // Flips the sign bit alone, so 0.0 becomes -0.0, which subtracting from zero would not give.
  VOSTEK_KERNEL_TARGET static __m256 negate(__m256 a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  VOSTEK_KERNEL_TARGET static __m256 less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  VOSTEK_KERNEL_TARGET static __m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  // A NaN lane fails both less and greater, so sigmoidRows needs this test to find it and hand it
  // back to sigmoid().
  VOSTEK_KERNEL_TARGET static __m256 unordered(__m256 a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  VOSTEK_KERNEL_TARGET static unsigned laneBits(__m256 m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  VOSTEK_KERNEL_TARGET static __m256 select(__m256 m, __m256 ifTrue, __m256 ifFalse) {
    // The blend takes its second operand where the mask is set, hence ifFalse first.
    return _mm256_blendv_ps(ifFalse, ifTrue, m);
  }

  VOSTEK_KERNEL_TARGET static __m256d broadcast(double v) { return _mm256_set1_pd(v); }
  VOSTEK_KERNEL_TARGET static __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
  VOSTEK_KERNEL_TARGET static __m256d div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
  template <int half>
  VOSTEK_KERNEL_TARGET static __m256d widen(__m256 a) {
    return _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(a) : _mm256_extractf128_ps(a, 1));
  }
  VOSTEK_KERNEL_TARGET static __m256 narrow(__m256d low, __m256d high) {
    // The high half is the first argument, so low lands in lanes 0 to 3 and undoes the split made
    // by widen. sigmoidRows relies on this when it shifts the second half's near bits up by 4.
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
  }
  VOSTEK_KERNEL_TARGET static __m256d roundToFloat(__m256d a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }

  VOSTEK_KERNEL_TARGET static __m256i bitsOf(__m256d a) { return _mm256_castpd_si256(a); }
  VOSTEK_KERNEL_TARGET static __m256d fromBits(__m256i a) { return _mm256_castsi256_pd(a); }
  VOSTEK_KERNEL_TARGET static __m256i broadcastBits(uint64_t v) {
    return _mm256_set1_epi64x(static_cast<long long>(v));
  }
  VOSTEK_KERNEL_TARGET static __m256i andBits(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  // The complement applies to a, so exponentials passes the index mask first to keep the bits
  // above the table index.
  VOSTEK_KERNEL_TARGET static __m256i andNotBits(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
  VOSTEK_KERNEL_TARGET static __m256i addBits(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
  template <int n>
  VOSTEK_KERNEL_TARGET static __m256i shiftLeft(__m256i a) {
    return _mm256_slli_epi64(a, n);
  }
  // Every lane gathered; the masked form only so that no lane starts undefined.
  VOSTEK_KERNEL_TARGET static __m256d gather(const double* table, __m256i index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    // The scale of 8 is the size of a double, so index counts table entries, not bytes.
    return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, index, all, 8);
  }
  VOSTEK_KERNEL_TARGET static unsigned equalBits(__m256i a, __m256i b) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b))));
  }
};

}  // namespace

VOSTEK_EXPORT_KERNELS(avx2, Avx2)

#endif
