// The one dispatcher: which kernels this CPU runs, chosen at run time.
#include "kernels/kernels.h"

#include <cmath>
#include <initializer_list>

#include "kernels/targets.h"

namespace {

namespace kt = kernel_targets;

// Ties each instruction set's functions to a level, a name and a tally width in constant tables,
// and picks among them by asking the CPU. kernelsFor answers for one level, with nullptr when it
// cannot run; fastestKernels tries the levels through it, widest first, and keeps the first
// answer. The tally width must equal the float lanes of that table's kernels, since tally reads
// that many offsets.
const BatchKernels portableKernels{SimdLevel::portable,    "portable", kt::denseBlockPortable, kt::sigmoidPortable,
                                   kt::tallyLanesPortable, 1,          kt::denseLongPortable};
#if defined(__x86_64__)
const BatchKernels sse2Kernels{SimdLevel::sse2,    "sse2", kt::denseBlockSse2, kt::sigmoidSse2,
                               kt::tallyLanesSse2, 4,      kt::denseLongSse2};
const BatchKernels avx2Kernels{SimdLevel::avx2,    "avx2", kt::denseBlockAvx2, kt::sigmoidAvx2,
                               kt::tallyLanesAvx2, 8,      kt::denseLongAvx2};
const BatchKernels avx512Kernels{SimdLevel::avx512,    "avx512", kt::denseBlockAvx512, kt::sigmoidAvx512,
                                 kt::tallyLanesAvx512, 16,       kt::denseLongAvx512};

#endif

}  // namespace

const BatchKernels* kernelsFor(SimdLevel level) {
  switch (level) {
    case SimdLevel::portable: return &portableKernels;
#if defined(__x86_64__)
    case SimdLevel::sse2: return &sse2Kernels;  // part of every x86-64 CPU
    case SimdLevel::avx2:
      // The CPU's answer also covers the operating system saving the wider registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? &avx2Kernels : nullptr;
    case SimdLevel::avx512: __builtin_cpu_init(); return __builtin_cpu_supports("avx512f") ? &avx512Kernels : nullptr;
#endif
    // Builds for other processors end here for every level but portable.
    default: return nullptr;
  }
}

const BatchKernels& fastestKernels() {
  // Initialized on the first call only; C++ makes concurrent first callers wait for it.
  static const BatchKernels* chosen = [] {
    for (SimdLevel level : {SimdLevel::avx512, SimdLevel::avx2, SimdLevel::sse2}) {
      if (const BatchKernels* k = kernelsFor(level)) return k;
    }
    // Reached only off x86-64, because sse2 always answers there.
    return &portableKernels;
  }();
  return *chosen;
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::portable: return "portable";
    case SimdLevel::sse2: return "sse2";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::avx512: return "avx512";
  }
  return "unknown";
}
