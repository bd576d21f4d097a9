#pragma once
// The kernels a test runs on: every level this CPU (and build) has, in level
// order. The levels it lacks are named on standard output, so that a run on an
// older CPU says what it did not check.
#include <cstdio>
#include <vector>

#include "kernels/kernels.h"

inline constexpr SimdLevel allSimdLevels[] = {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512};

inline std::vector<const BatchKernels*> availableKernels() {
  std::vector<const BatchKernels*> kernels;
  for (SimdLevel level : allSimdLevels) {
    if (const BatchKernels* k = kernelsFor(level)) {
      kernels.push_back(k);
    } else {
      std::printf("[ skipped  ] %s kernels: this CPU or build lacks them\n", simdLevelName(level));
    }
  }
  return kernels;
}
