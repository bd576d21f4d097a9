// The portable traits: the one kernel body over one float (and one double)
// per "register", plain C++ arithmetic (on x86-64 the dense sums' operand order
// pinned as in the vector kernels), for any CPU.
#include <cstddef>
#include <cstdint>
#include <cstring>

#define VOSTEK_KERNEL_TARGET
#include "kernels/layer_kernels.h"

namespace {

// Gives the kernel templates of layer_kernels.h their whole vocabulary of operations at a width of
// one lane, where a register is a plain float, double or uint64_t and a comparison mask is a bool.
// Float operations cover loading, the weighted sums and range tests; double and bit operations
// cover the exponential and its rounding check. Everything is static and stateless, so the struct
// serves purely as a template argument, handed over by the export macro at the end.
struct Scalar {
  static constexpr SimdLevel level = SimdLevel::portable;
  static constexpr const char* name = "portable";
  static bool runsHere() { return true; }
  using DenseTiles = Tiles<Tile<2, 4>, Tile<1, 4>>;
  static constexpr int longVectors = 32;
  static constexpr int sigmoidGroup = 1;
  static constexpr int groupCandidates = 4;
  static constexpr int groupVectors = 4;

  static constexpr size_t floatLanes = 1;
  static constexpr size_t doubleLanes = 1;
  using Floats = float;
  using Doubles = double;
  using Bits = uint64_t;
  using Mask = bool;

  static float zero() { return 0.0f; }
  static float broadcast(float v) { return v; }
  static float load(const float* p) { return *p; }
  static void store(float* p, float v) { *p = v; }
  static float add(float a, float b) { return a + b; }
  static float subtract(float a, float b) { return a - b; }
  static float loadUnaligned(const float* p) { return *p; }
  // A block of one lane by one lane is its own transpose.
  static void transpose(float*) {}
#if defined(__x86_64__)
  // When both operands are NaN, x86 keeps the first one's; the plain pass
  // multiplies weight * value and adds sum + product, so the order is pinned.
  static float mulWeight(float weight, float x) {
    // mulss overwrites its first operand, hence the read-write constraint on weight; x is only
    // read.
    __asm__("mulss %1, %0" : "+x"(weight) : "x"(x));
    return weight;
  }
  static float addToSum(float sum, float p) {
    __asm__("addss %1, %0" : "+x"(sum) : "x"(p));
    return sum;
  }
#else
  static float mulWeight(float weight, float x) { return weight * x; }
  static float addToSum(float sum, float p) { return sum + p; }
#endif
  static float negate(float a) { return -a; }
  static bool less(float a, float b) { return a < b; }
  static bool greater(float a, float b) { return a > b; }
  // Just NaN differs from itself. less and greater are both false for NaN, so range tests alone
  // would let such a lane through.
  static bool unordered(float a) { return a != a; }
  static unsigned laneBits(bool m) { return m ? 1u : 0u; }
  static float select(bool m, float ifTrue, float ifFalse) { return m ? ifTrue : ifFalse; }

  static double broadcast(double v) { return v; }
  static double add(double a, double b) { return a + b; }
  static double sub(double a, double b) { return a - b; }
  static double mul(double a, double b) { return a * b; }
  static double div(double a, double b) { return a / b; }
  template <int half>
  static double widen(float a) {
    return static_cast<double>(a);
  }
  static float narrow(double a) { return static_cast<float>(a); }
  // Drops the precision a float lacks but stays in double: 1 + 2^-30 comes back as 1.0.
  static double roundToFloat(double a) { return static_cast<double>(static_cast<float>(a)); }

  static uint64_t bitsOf(double a) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    return bits;
  }
  static double fromBits(uint64_t bits) {
    double a;
    std::memcpy(&a, &bits, sizeof a);
    return a;
  }
  static uint64_t broadcastBits(uint64_t v) { return v; }
  static uint64_t andBits(uint64_t a, uint64_t b) { return a & b; }
  // The complement falls on the first argument: a = 0xFF, b = 0x1234 gives 0x1200.
  static uint64_t andNotBits(uint64_t a, uint64_t b) { return ~a & b; }
  // Wraps modulo 2^64, so adding a negative two's complement value lowers an exponent field
  // correctly.
  static uint64_t addBits(uint64_t a, uint64_t b) { return a + b; }
  template <int n>
  static uint64_t shiftLeft(uint64_t a) {
    return a << n;
  }
  // No bounds check: the index must already be masked to the table's size.
  static double gather(const double* table, uint64_t index) { return table[index]; }
  static unsigned equalBits(uint64_t a, uint64_t b) { return a == b ? 1u : 0u; }
};

}  // namespace

VOSTEK_EXPORT_KERNELS(portable, Scalar)
