#pragma once
// The instruction sets kernels are built for, and the entry each exports for
// the dispatcher in kernels.cpp. Not part of the library's interface: callers
// go through kernelsFor and fastestKernels.
#include "kernels/kernels.h"

// Every target this build has, narrowest first; X(name) per target, whose
// source exports kernel_targets::name (layer_kernels.h, VOSTEK_EXPORT_KERNELS).
#if defined(__x86_64__)
#define VOSTEK_KERNEL_TARGETS(X) X(portable) X(sse2) X(avx2) X(avx512)
#else
#define VOSTEK_KERNEL_TARGETS(X) X(portable)
#endif

// One target's kernels and whether this CPU runs them; its kernels are entered
// only after runsHere has said yes.
struct KernelTarget {
  BatchKernels kernels;
  bool (*runsHere)();
};

namespace kernel_targets {
#define VOSTEK_DECLARE_TARGET(name) extern const KernelTarget name;
VOSTEK_KERNEL_TARGETS(VOSTEK_DECLARE_TARGET)
#undef VOSTEK_DECLARE_TARGET
}  // namespace kernel_targets
