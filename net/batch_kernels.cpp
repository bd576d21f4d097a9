/*
 * Supplies portable batch kernels and chooses a kernel set for the running CPU. The portable dense
 * kernel forms each neuron's weighted sums over a block of samples, and the sigmoid kernel then
 * can turn such sums into outputs in place. Constant records pair each level with its two
 * functions; kernelsFor returns one, or null when the level is unavailable, and fastestKernels
 * keeps the first usable one, trying AVX2 before SSE2.
 */
#include "net/batch_kernels.h"

#include "net/propagate.h"
#include "net/sigmoid_exponential.h"

void denseBlockPortable(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                        float* const* outRows) {
  for (int32_t j = 0; j < neurons; ++j) {
    // Each neuron has inputs + 1 weights, bias first: with 3 inputs, neuron 2 starts at
    // weights[8].
    const float* w = weights + static_cast<size_t>(j) * static_cast<size_t>(inputs + 1);
    float* out = outRows[j];
    for (size_t s = 0; s < blockSamples; ++s) {
      float sum = 0.0f;
      // Adding the bias to +0 turns a bias of -0.0 into +0.0, which starting from the bias would
      // not.
      sum = sum + w[0];
      for (int32_t k = 0; k < inputs; ++k) {
        const float product = w[k + 1] * inRows[k][s];
        sum = sum + product;
      }
      out[s] = sum;
    }
  }
}

size_t sigmoidPortable(float* values, size_t count) {
  const double* table = sigmoid_exponential::exponentialTable();
  size_t handedBack = 0;
  for (size_t i = 0; i < count; ++i) {
    float y;
    if (!sigmoid_exponential::sigmoidLane(values[i], table, &y)) {
      // values[i] must still hold the input here, which is why the lane's result goes to y first.
      y = sigmoid(values[i]);
      ++handedBack;
    }
    values[i] = y;
  }
  return handedBack;
}

namespace {

const BatchKernels portableKernels{SimdLevel::portable, "portable", denseBlockPortable, sigmoidPortable};
#if defined(__x86_64__)
const BatchKernels sse2Kernels{SimdLevel::sse2, "sse2", denseBlockSse2, sigmoidSse2};
const BatchKernels avx2Kernels{SimdLevel::avx2, "avx2", denseBlockAvx2, sigmoidAvx2};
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
      // Fills in the CPU data the next line reads, needed if this runs before the runtime's own
      // constructors have done so.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? &avx2Kernels : nullptr;
#endif
    default:
      return nullptr;
  }
}

const BatchKernels& fastestKernels() {
  // Chosen once, on the first call; C++ makes this initialization thread-safe. Off x86-64 both
  // levels yield null and the portable set is used.
  static const BatchKernels* chosen = [] {
    for (SimdLevel level : {SimdLevel::avx2, SimdLevel::sse2}) {
      if (const BatchKernels* k = kernelsFor(level)) return k;
    }
    return &portableKernels;
  }();
  return *chosen;
}
