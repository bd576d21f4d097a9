#pragma once
// What the machine can do at most, measured in the run that holds the engine
// against it: the peak of separate multiplies and adds (a multiply, then an
// add of its product, as the dense kernels do per link) for each register
// width, on one thread or on several at once, and the rate at which threads
// read memory. For the benchmarks only.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kernels/kernels.h"
#include "platform/aligned_buffer.h"

namespace machine_limits {

#if defined(__x86_64__)
struct Sse2Ops {
  using V = __m128;
  static constexpr int lanes = 4;
  static V set1(float v) { return _mm_set1_ps(v); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static void launder(V& v) { __asm__ volatile("" : "+x"(v)); }
  static void sink(V v) { __asm__ volatile("" : : "x"(v)); }
};

#define VOSTEK_LIMITS_AVX2 __attribute__((target("avx2")))
struct Avx2Ops {
  using V = __m256;
  static constexpr int lanes = 8;
  VOSTEK_LIMITS_AVX2 static V set1(float v) { return _mm256_set1_ps(v); }
  VOSTEK_LIMITS_AVX2 static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  VOSTEK_LIMITS_AVX2 static V add(V a, V b) { return _mm256_add_ps(a, b); }
  VOSTEK_LIMITS_AVX2 static void launder(V& v) { __asm__ volatile("" : "+x"(v)); }
  VOSTEK_LIMITS_AVX2 static void sink(V v) { __asm__ volatile("" : : "x"(v)); }
};

#define VOSTEK_LIMITS_AVX512 __attribute__((target("avx512f")))
struct Avx512Ops {
  using V = __m512;
  static constexpr int lanes = 16;
  VOSTEK_LIMITS_AVX512 static V set1(float v) { return _mm512_set1_ps(v); }
  VOSTEK_LIMITS_AVX512 static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  VOSTEK_LIMITS_AVX512 static V add(V a, V b) { return _mm512_add_ps(a, b); }
  VOSTEK_LIMITS_AVX512 static void launder(V& v) { __asm__ volatile("" : "+v"(v)); }
  VOSTEK_LIMITS_AVX512 static void sink(V v) { __asm__ volatile("" : : "v"(v)); }
};

// C independent chains, each step a multiply and then a separate add (x * 1 + 0,
// as the dense kernels do per link, but every step waiting on the one before);
// returns the multiply-add pairs (per lane) done. Enough chains to cover both
// latencies keeps both kinds of pipe busy. A macro, because each copy must carry
// its instruction set's target attribute.
#define VOSTEK_CHAINS(NAME, TARGET, Ops, C)                                                                   \
  TARGET __attribute__((noinline)) inline double NAME(size_t iterations) {                                    \
    Ops::V x[C];                                                                                              \
    Ops::V factor = Ops::set1(1.0f), term = Ops::set1(0.0f);                                                  \
    Ops::launder(factor);                                                                                     \
    Ops::launder(term);                                                                                       \
    _Pragma("GCC unroll 32") for (int c = 0; c < C; ++c) { x[c] = Ops::set1(1.0f + static_cast<float>(c)); }  \
    for (size_t n = 0; n < iterations; ++n) {                                                                 \
      _Pragma("GCC unroll 32") for (int c = 0; c < C; ++c) { x[c] = Ops::add(Ops::mul(x[c], factor), term); } \
    }                                                                                                         \
    _Pragma("GCC unroll 32") for (int c = 0; c < C; ++c) { Ops::sink(x[c]); }                                 \
    return static_cast<double>(iterations) * C * Ops::lanes;                                                  \
  }

// Every register but the two constants: 14 chains of 16 registers, 24 of 32
// (more gain nothing).
VOSTEK_CHAINS(sse2Chains, , Sse2Ops, 14)
VOSTEK_CHAINS(avx2Chains, VOSTEK_LIMITS_AVX2, Avx2Ops, 14)
VOSTEK_CHAINS(avx512Chains, VOSTEK_LIMITS_AVX512, Avx512Ops, 24)
#endif

// The multiply-add pairs `iterations` steps of level's chains do (0 for the
// portable level, which has no width of its own).
inline double runChains(SimdLevel level, size_t iterations) {
  switch (level) {
#if defined(__x86_64__)
    case SimdLevel::sse2: return sse2Chains(iterations);
    case SimdLevel::avx2: return avx2Chains(iterations);
    case SimdLevel::avx512: return avx512Chains(iterations);
#endif
    default: return 0.0;
  }
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work(thread) on `threads` threads at once (the caller one of them) and
// returns the seconds until the last has finished.
template <class Work>
double timeOnThreads(int threads, Work work) {
  std::vector<std::thread> helpers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 1; t < threads; ++t) helpers.emplace_back([&work, t] { work(t); });
  work(0);
  for (std::thread& h : helpers) h.join();
  return secondsSince(start);
}

// Multiply-add pairs per second per thread of level's width, with `threads`
// threads running chains at once: the best of `rounds` rounds of about 50 ms.
inline double peakPerThread(SimdLevel level, int threads, int rounds = 5) {
  constexpr size_t iterations = size_t{1} << 24;
  double best = 0.0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> pairs(static_cast<size_t>(threads), 0.0);
    const double seconds =
        timeOnThreads(threads, [&](int t) { pairs[static_cast<size_t>(t)] = runChains(level, iterations); });
    best = std::max(best, pairs[0] / seconds);
  }
  return best;
}

// Sums floats[first, end) in eight independent chains (the sum only keeps the
// reads from being dropped).
inline float readRange(const float* floats, size_t first, size_t end) {
  using Lanes = float __attribute__((vector_size(32)));
  Lanes sums[8] = {};
  size_t i = first;
  for (; i + 64 <= end; i += 64) {
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
      Lanes v;
      std::memcpy(&v, floats + i + 8 * c, sizeof v);
      sums[c] += v;
    }
  }
  float total = 0.0f;
  for (const Lanes& s : sums) {
    for (int l = 0; l < 8; ++l) total += s[l];
  }
  for (; i < end; ++i) total += floats[i];
  return total;
}

// Bytes per second that `threads` threads read together, each its own share of
// a buffer of `bytes` far larger than the processor's caches: the best of
// `rounds` rounds.
inline double streamRead(int threads, size_t bytes, int rounds = 5) {
  const size_t count = bytes / sizeof(float);
  FloatBuffer buffer(count);
  // Written by the threads that read it, so that its pages lie near them.
  timeOnThreads(threads, [&](int t) {
    const size_t first = count * static_cast<size_t>(t) / static_cast<size_t>(threads);
    const size_t end = count * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
    std::fill(buffer.data() + first, buffer.data() + end, 1.0f);
  });
  double best = 0.0;
  volatile float sink = 0.0f;
  for (int r = 0; r < rounds; ++r) {
    const double seconds = timeOnThreads(threads, [&](int t) {
      const size_t first = count * static_cast<size_t>(t) / static_cast<size_t>(threads);
      const size_t end = count * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
      sink = readRange(buffer.data(), first, end);
    });
    best = std::max(best, static_cast<double>(count * sizeof(float)) / seconds);
  }
  (void)sink;
  return best;
}

}  // namespace machine_limits
