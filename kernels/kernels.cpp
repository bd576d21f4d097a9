// The one dispatcher: which kernels this CPU runs, chosen at run time. The
// scalar sigmoid every kernel hands lanes back to lives here too.
#include "kernels/kernels.h"

#include <cmath>
#include <initializer_list>

#include "kernels/targets.h"

float sigmoid(float x) {
  const float negated = -x;
  const float e = expf(negated);
  // Only e and the quotient are rounded to float32; 1 + e is formed in double
  // (exact for every e of interest), so sigmoid(2) is the nearest float, 0.8807971.
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

namespace {

namespace kt = kernel_targets;

const BatchKernels portableKernels{SimdLevel::portable, "portable", kt::denseBlockPortable, kt::sigmoidPortable};
#if defined(__x86_64__)
const BatchKernels sse2Kernels{SimdLevel::sse2, "sse2", kt::denseBlockSse2, kt::sigmoidSse2};
const BatchKernels avx2Kernels{SimdLevel::avx2, "avx2", kt::denseBlockAvx2, kt::sigmoidAvx2};
const BatchKernels avx512Kernels{SimdLevel::avx512, "avx512", kt::denseBlockAvx512, kt::sigmoidAvx512};

#endif

}  // namespace

const BatchKernels* kernelsFor(SimdLevel level) {
  switch (level) {
    case SimdLevel::portable:
      return &portableKernels;
#if defined(__x86_64__)
    case SimdLevel::sse2:
      return &sse2Kernels;  // part of every x86-64 CPU
    case SimdLevel::avx2:
      // The CPU's answer also covers the operating system saving the wider registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? &avx2Kernels : nullptr;
    case SimdLevel::avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") ? &avx512Kernels : nullptr;
#endif
    default:
      return nullptr;
  }
}

const BatchKernels& fastestKernels() {
  static const BatchKernels* chosen = [] {
    for (SimdLevel level : {SimdLevel::avx512, SimdLevel::avx2, SimdLevel::sse2}) {
      if (const BatchKernels* k = kernelsFor(level)) return k;
    }
    return &portableKernels;
  }();
  return *chosen;
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::portable:
      return "portable";
    case SimdLevel::sse2:
      return "sse2";
    case SimdLevel::avx2:
      return "avx2";
    case SimdLevel::avx512:
      return "avx512";
  }
  return "unknown";
}
