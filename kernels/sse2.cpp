// SSE2 kernels: the floor of every x86-64 CPU, 4 floats or 2 doubles per
// register. No fused multiply-add.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#define VOSTEK_KERNEL_TARGET
#include "kernels/layer_kernels.h"

namespace {

// Maps the operation set that the kernel templates expect onto 128-bit registers. Float work runs
// four lanes at a time; double work runs two, so a float register is split by widen into a low and
// a high half and rejoined by narrow. Comparisons yield full-width lane masks, which select blends
// with and laneBits condenses into an integer.
struct Sse2 {
  static constexpr SimdLevel level = SimdLevel::sse2;
  static constexpr const char* name = "sse2";
  static bool runsHere() { return true; }  // part of every x86-64 CPU
  using DenseTiles = Tiles<Tile<4, 2>, Tile<1, 4>>;
  static constexpr int longVectors = 8;
  static constexpr int sigmoidGroup = 4;
  static constexpr int groupCandidates = 3;
  static constexpr int groupVectors = 4;

  static constexpr size_t floatLanes = 4;
  static constexpr size_t doubleLanes = 2;
  using Floats = __m128;
  using Doubles = __m128d;
  using Bits = __m128i;
  using Mask = __m128;

  static __m128 zero() { return _mm_setzero_ps(); }
  static __m128 broadcast(float v) { return _mm_set1_ps(v); }
  // Faults unless p is 16-byte aligned, as does store; loadUnaligned takes any address.
  static __m128 load(const float* p) { return _mm_load_ps(p); }
  static void store(float* p, __m128 v) { _mm_store_ps(p, v); }
  static __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
  static __m128 subtract(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
  static __m128 loadUnaligned(const float* p) { return _mm_loadu_ps(p); }
  // Works in place on exactly four registers: lane j of r[i] trades places with lane i of r[j].
  static void transpose(__m128* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  // When both operands are NaN, x86 returns the first one's. The plain pass
  // multiplies weight * value and adds sum + product, so pinning the operand
  // order here keeps NaN payloads identical whatever the compiler does.
  static __m128 mulWeight(__m128 weight, __m128 x) {
    __asm__("mulps %1, %0" : "+x"(weight) : "x"(x));
    return weight;
  }
  static __m128 addToSum(__m128 sum, __m128 p) {
    __asm__("addps %1, %0" : "+x"(sum) : "x"(p));
    return sum;
  }
  // Flipping the sign bit turns +0 into -0, which subtracting from zero would not.
  static __m128 negate(__m128 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static __m128 less(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
  static __m128 greater(__m128 a, __m128 b) { return _mm_cmpgt_ps(a, b); }
  static __m128 unordered(__m128 a) { return _mm_cmpunord_ps(a, a); }
  // Lane 0 lands in bit 0, so a mask set in lanes 0 and 2 gives 5.
  static unsigned laneBits(__m128 m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
  static __m128 select(__m128 m, __m128 ifTrue, __m128 ifFalse) {
    // Blends bit by bit, so each lane of m must be all ones or all zeros.
    return _mm_or_ps(_mm_and_ps(m, ifTrue), _mm_andnot_ps(m, ifFalse));
  }

  static __m128d broadcast(double v) { return _mm_set1_pd(v); }
  static __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
  static __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
  static __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
  static __m128d div(__m128d a, __m128d b) { return _mm_div_pd(a, b); }
  template <int half>
  static __m128d widen(__m128 a) {
    // The conversion reads only the two low floats, so for the upper half lanes 2 and 3 are moved
    // down first.
    return _mm_cvtps_pd(half == 0 ? a : _mm_movehl_ps(a, a));
  }
  // Each conversion leaves its two floats in the low half; low's become lanes 0 and 1, high's
  // lanes 2 and 3.
  static __m128 narrow(__m128d low, __m128d high) { return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)); }
  static __m128d roundToFloat(__m128d a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }

  static __m128i bitsOf(__m128d a) { return _mm_castpd_si128(a); }
  static __m128d fromBits(__m128i a) { return _mm_castsi128_pd(a); }
  static __m128i broadcastBits(uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
  static __m128i andBits(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
  static __m128i andNotBits(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
  static __m128i addBits(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
  template <int n>
  static __m128i shiftLeft(__m128i a) {
    return _mm_slli_epi64(a, n);
  }
  static __m128d gather(const double* table, __m128i index) {
    // Only the low 32 bits of each index are read, as a signed int, so indices must be small and
    // already masked to the table.
    const int i0 = _mm_cvtsi128_si32(index);
    // The shift counts bytes: 8 brings the upper 64-bit lane down.
    const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(index, 8));
    return _mm_loadh_pd(_mm_load_sd(table + i0), table + i1);
  }
  // No 64-bit compare in SSE2: both 32-bit halves of a lane must match.
  static unsigned equalBits(__m128i a, __m128i b) {
    const __m128i words = _mm_cmpeq_epi32(a, b);
    // Swaps the two words inside each lane before the AND. If lane 0 matches in one word only and
    // lane 1 in both, lane 0 becomes zero, lane 1 stays all ones, and the result is 2.
    const __m128i both = _mm_and_si128(words, _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(both)));
  }
};

}  // namespace

// The first argument must be spelled as in VOSTEK_KERNEL_TARGETS, which declares
// kernel_targets::sse2 for the dispatcher.
VOSTEK_EXPORT_KERNELS(sse2, Sse2)

#endif
