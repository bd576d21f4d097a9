// The block sigmoid against the plain path's sigmoid (the library's expf) on
// every float32 bit pattern, for every kernel level this CPU runs; how many lanes
// each kernel hands back to the plain sigmoid; the accuracy of the double
// exponential the kernels round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kernels/kernels.h"
#include "kernels/sigmoid_exponential.h"
#include "platform/aligned_buffer.h"
#include "support/float_bits.h"
#include "support/kernels.h"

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

// True when the sigmoid of x needs the exponential (not saturated, not NaN).
bool needsExponential(float x) {
  namespace se = sigmoid_exponential;
  const float t = -x;
  return t >= se::saturatesToOne && t <= se::overflowsToZero;
}

void reportHandBacks(const char* what, const char* kernel, uint64_t handedBack, uint64_t lanes) {
  std::printf("[ handback ] %s, %s: %llu of %llu lanes (%.3f %%)\n", what, kernel,
              static_cast<unsigned long long>(handedBack), static_cast<unsigned long long>(lanes),
              lanes > 0 ? 100.0 * static_cast<double>(handedBack) / static_cast<double>(lanes) : 0.0);
}

}  // namespace

TEST(BatchSigmoid, EqualsThePlainSigmoidOnEveryFloat) {
  const std::vector<const BatchKernels*> kernels = availableKernels();
  constexpr uint64_t chunk = uint64_t{1} << 16;
  constexpr uint64_t chunks = ((uint64_t{1} << 32) / chunk + VOSTEK_SIGMOID_STRIDE - 1) / VOSTEK_SIGMOID_STRIDE;
  std::atomic<uint64_t> next{0};
  std::vector<std::atomic<uint64_t>> mismatches(kernels.size());
  std::vector<std::atomic<uint32_t>> firstMismatch(kernels.size());
  std::vector<std::atomic<uint64_t>> handedBack(kernels.size());
  std::atomic<uint64_t> exponentialLanes{0}, nanLanes{0}, referenceHandBacks{0};
  for (auto& m : firstMismatch) m = 0;
  for (auto& h : handedBack) h = 0;

  const double* table = sigmoid_exponential::exponentialTable();
  auto worker = [&] {
    FloatBuffer reference(chunk), values(chunk);
    for (uint64_t c = next++; c < chunks; c = next++) {
      // Chunk c holds the patterns base + i * stride (the stride is odd, so
      // the chunks of a sanitizer build still spread over every exponent).
      const uint32_t base = static_cast<uint32_t>(c * chunk * VOSTEK_SIGMOID_STRIDE);
      auto pattern = [&](uint64_t i) { return base + static_cast<uint32_t>(i * VOSTEK_SIGMOID_STRIDE); };
      uint64_t needing = 0, nans = 0, lanesBack = 0;
      for (uint64_t i = 0; i < chunk; ++i) {
        const float x = fromBits(pattern(i));
        reference[i] = sigmoid(x);
        needing += needsExponential(x) ? 1 : 0;
        nans += x != x ? 1 : 0;
        float y;
        lanesBack += sigmoid_exponential::sigmoidLane(x, table, &y) ? 0 : 1;
      }
      exponentialLanes += needing;
      nanLanes += nans;
      referenceHandBacks += lanesBack;
      for (size_t k = 0; k < kernels.size(); ++k) {
        for (uint64_t i = 0; i < chunk; ++i) values[i] = fromBits(pattern(i));
        handedBack[k] += kernels[k]->sigmoid(values.data(), chunk);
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
    EXPECT_EQ(mismatches[k].load(), 0u) << kernels[k]->name << ": first mismatch at input bits 0x" << std::hex << bits
                                        << " (" << fromBits(bits) << "): plain 0x" << bitsOf(sigmoid(fromBits(bits)));
    // Every kernel performs the lane function's operations, so it hands back
    // the same lanes; NaN lanes always go back.
    EXPECT_EQ(handedBack[k].load(), referenceHandBacks.load()) << kernels[k]->name;
    EXPECT_GE(handedBack[k].load(), nanLanes.load()) << kernels[k]->name;
    reportHandBacks("every non-NaN bit pattern needing the exponential", kernels[k]->name, handedBack[k] - nanLanes,
                    exponentialLanes);
  }
}

// Bit patterns are crowded near 0, where exp(t) is close to 1 and never near a
// rounding midpoint. For sums of ordinary size, 2^-8 to 18, about 2^-6 of the
// lanes (the width of the midpoint window) go back to the plain sigmoid.
TEST(BatchSigmoid, HandsBackAFewLanesOfOrdinarySums) {
  FloatBuffer inputs;
  for (float sign : {1.0f, -1.0f}) {
    for (uint32_t bits = bitsOf(0x1p-8f); bits <= bitsOf(18.0f); bits += 7) inputs.push_back(sign * fromBits(bits));
  }
  inputs.resize(inputs.size() / blockSamples * blockSamples);
  FloatBuffer values(inputs.size());
  for (const BatchKernels* kernel : availableKernels()) {
    std::copy(inputs.begin(), inputs.end(), values.begin());
    const size_t handedBack = kernel->sigmoid(values.data(), values.size());
    reportHandBacks("2^-8 <= |x| <= 18", kernel->name, handedBack, values.size());
    // A loose bound: this catches a window far wider than intended, which the
    // exhaustive test above cannot see (handed-back lanes are still right).
    EXPECT_LT(static_cast<double>(handedBack), 0.05 * static_cast<double>(values.size())) << kernel->name;
  }
}

// The sigmoid of a block's first lanes, row by row (a register at a time, not
// the whole-block steps the exhaustive test covers): every lane it takes equals
// the plain sigmoid, for bit patterns spread over every float, and the lanes
// past the last register it takes are left alone.
TEST(BatchSigmoid, FirstLanesOfEachRowEqualThePlainSigmoid) {
  constexpr size_t rows = 4096;
  FloatBuffer inputs(rows * blockSamples);
  for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = fromBits(static_cast<uint32_t>(i * 1048573u));
  FloatBuffer values(inputs.size());
  for (const BatchKernels* kernel : availableKernels()) {
    for (size_t lanes : {size_t{1}, size_t{5}, size_t{8}, size_t{13}, blockSamples - 1}) {
      std::copy(inputs.begin(), inputs.end(), values.begin());
      kernel->sigmoidLanes(values.data(), rows, lanes);
      // The lanes it takes: whole registers (of as many floats as the tally has lanes).
      const size_t width = kernel->tallyLanes;
      const size_t taken = (lanes + width - 1) / width * width;
      for (size_t r = 0; r < rows; ++r) {
        for (size_t i = 0; i < blockSamples; ++i) {
          const size_t at = r * blockSamples + i;
          const float expected = i < lanes ? sigmoid(inputs[at]) : inputs[at];
          if (i < lanes || i >= taken) {
            ASSERT_EQ(bitsOf(values[at]), bitsOf(expected)) << kernel->name << " lanes " << lanes << " lane " << i;
          }
        }
      }
    }
  }
}

// The derivation bounds the double exponential's relative error by 2^-50; far
// inside that, the midpoint window of 2^-7 float units is safe. Checked against
// the long double exponential on every 101st float of the range it serves.
TEST(BatchSigmoid, DoubleExponentialIsAccurateToTwoToTheMinus50) {
  namespace se = sigmoid_exponential;
  const double* table = se::exponentialTable();
  long double worst = 0.0L;
  float worstAt = 0.0f;
  auto check = [&](float t) {
    const long double exact = std::exp(static_cast<long double>(t));
    const long double error = std::fabs((static_cast<long double>(se::exponential(t, table)) - exact) / exact);
    if (error > worst) {
      worst = error;
      worstAt = t;
    }
  };
  for (uint32_t bits = 0; bits <= bitsOf(se::overflowsToZero); bits += 101) check(fromBits(bits));
  for (uint32_t bits = bitsOf(-0.0f); bits <= bitsOf(se::saturatesToOne); bits += 101) check(fromBits(bits));
  for (float t : {se::saturatesToOne, se::overflowsToZero, 0.0f, -0.0f}) check(t);
  // Where long double is no wider than double, ln2 and the reference are only
  // known to double precision.
  const long double bound = sizeof(long double) > sizeof(double) ? 0x1p-50L : 0x1p-46L;
  EXPECT_LT(worst, bound) << "worst at t = " << worstAt;
  std::printf("[ accuracy ] largest relative error 2^%.2f at t = %a\n", static_cast<double>(std::log2(worst)),
              static_cast<double>(worstAt));
}
