// The block sigmoid against the plain path's sigmoid (the library's expf) on
// every float32 bit pattern, for every kernel level this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "net/aligned_buffer.h"
#include "net/batch_kernels.h"
#include "net/propagate.h"

// Sanitizer builds check memory, not numerics, and run this loop many times
// slower: there every 61st bit pattern stands in for all of them. The release
// build checks every one.
#if defined(__SANITIZE_ADDRESS__)
#define VOSTEK_SIGMOID_STRIDE 61
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTEK_SIGMOID_STRIDE 61
#endif
#endif
#ifndef VOSTEK_SIGMOID_STRIDE
#define VOSTEK_SIGMOID_STRIDE 1
#endif

namespace {

std::vector<const BatchKernels*> availableKernels() {
  std::vector<const BatchKernels*> kernels;
  for (SimdLevel level : {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2}) {
    const BatchKernels* k = kernelsFor(level);
    // Levels that share one sigmoid are checked once.
    if (k != nullptr && std::none_of(kernels.begin(), kernels.end(),
                                     [k](const BatchKernels* seen) { return seen->sigmoid == k->sigmoid; })) {
      kernels.push_back(k);
    }
  }
  return kernels;
}

uint32_t bitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

float fromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace

TEST(BatchSigmoid, EqualsThePlainSigmoidOnEveryFloat) {
  const std::vector<const BatchKernels*> kernels = availableKernels();
  constexpr uint64_t chunk = uint64_t{1} << 16;
  constexpr uint64_t chunks = ((uint64_t{1} << 32) / chunk + VOSTEK_SIGMOID_STRIDE - 1) / VOSTEK_SIGMOID_STRIDE;
  std::atomic<uint64_t> next{0};
  std::vector<std::atomic<uint64_t>> mismatches(kernels.size());
  std::vector<std::atomic<uint32_t>> firstMismatch(kernels.size());
  for (auto& m : firstMismatch) m = 0;

  auto worker = [&] {
    FloatBuffer reference(chunk), values(chunk);
    for (uint64_t c = next++; c < chunks; c = next++) {
      // Chunk c holds the patterns base + i * stride (the stride is odd, so
      // the chunks of a sanitizer build still spread over every exponent).
      const uint32_t base = static_cast<uint32_t>(c * chunk * VOSTEK_SIGMOID_STRIDE);
      auto pattern = [&](uint64_t i) { return base + static_cast<uint32_t>(i * VOSTEK_SIGMOID_STRIDE); };
      for (uint64_t i = 0; i < chunk; ++i) reference[i] = sigmoid(fromBits(pattern(i)));
      for (size_t k = 0; k < kernels.size(); ++k) {
        for (uint64_t i = 0; i < chunk; ++i) values[i] = fromBits(pattern(i));
        kernels[k]->sigmoid(values.data(), chunk);
        for (uint64_t i = 0; i < chunk; ++i) {
          if (bitsOf(values[i]) != bitsOf(reference[i])) {
            if (mismatches[k]++ == 0) firstMismatch[k] = pattern(i);
          }
        }
      }
    }
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  for (size_t k = 0; k < kernels.size(); ++k) {
    const uint32_t bits = firstMismatch[k];
    EXPECT_EQ(mismatches[k].load(), 0u)
        << kernels[k]->name << ": first mismatch at input bits 0x" << std::hex << bits << " (" << fromBits(bits)
        << "): plain 0x" << bitsOf(sigmoid(fromBits(bits)));
  }
}
