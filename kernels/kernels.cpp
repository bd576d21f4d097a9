// The one dispatcher: which kernels this CPU runs, chosen at run time from the
// entries the targets export.
#include "kernels/kernels.h"

#include "kernels/targets.h"

namespace {

#define VOSTEK_TARGET_ENTRY(name) &kernel_targets::name,
const KernelTarget* const targets[] = {VOSTEK_KERNEL_TARGETS(VOSTEK_TARGET_ENTRY)};
#undef VOSTEK_TARGET_ENTRY

}  // namespace

const BatchKernels* kernelsFor(SimdLevel level) {
  for (const KernelTarget* target : targets) {
    if (target->kernels.level == level) return target->runsHere() ? &target->kernels : nullptr;
  }
  return nullptr;
}

const BatchKernels& fastestKernels() {
  static const BatchKernels* chosen = [] {
    for (size_t i = sizeof targets / sizeof targets[0]; i-- > 0;) {
      if (targets[i]->runsHere()) return &targets[i]->kernels;
    }
    return &targets[0]->kernels;  // portable: runs anywhere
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
