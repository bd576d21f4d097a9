#pragma once
// The one body of every layer kernel, written once over a vector-traits type V.
// Each instruction set's source (portable.cpp, sse2.cpp, avx2.cpp, avx512.cpp)
// defines VOSTEK_KERNEL_TARGET (its function target attribute, or nothing),
// includes this file, writes its traits, and exports its table with
// VOSTEK_EXPORT_KERNELS: the kernels, their tile shapes and the dispatcher's
// entry all come from the traits. Everything here has internal linkage, so no
// function compiled for wide registers is ever shared with another translation
// unit; each source includes this file once.
//
// V provides, with F = V::Floats (V::floatLanes floats), D = V::Doubles
// (V::doubleLanes doubles), B = V::Bits (the 64-bit words of a D), M = V::Mask
// (one truth value per float lane):
//   floats: zero, broadcast(float), load, store (64-byte aligned), add,
//     subtract(a, b) (a - b), loadUnaligned, transpose(F* rows) (floatLanes
//     registers in place: lane c of register i to lane i of register c),
//     mulWeight(weight, x) (weight * x with weight as the operand whose NaN
//     wins, as in the plain pass), addToSum(sum, p) (sum + p, sum's NaN wins),
//     negate, less, greater (ordered, false for NaN), unordered(a) (a is NaN),
//     laneBits(M) (bit i for lane i), select(M, ifTrue, ifFalse);
//   doubles: broadcast(double), add, sub, mul, div, widen<h>(F) (half h of the
//     float lanes as doubles), narrow(D...) (the halves back to floats, rounded),
//     roundToFloat(D) (rounded to float and widened again);
//   bits: bitsOf(D), fromBits(B), broadcastBits(uint64_t), andBits, andNotBits
//     (~a & b), addBits, shiftLeft<n>, gather(table, B) (table[index] per lane),
//     equalBits(a, b) (bit i when 64-bit lane i of a equals that of b);
//   the target: level and name (of kernels.h), runsHere() (this CPU and its
//     operating system run these instructions; compiled without the target),
//     DenseTiles (a Tiles<Tile<neurons, vectors>...> list, widest first, the
//     last of one neuron), longVectors (registers of one long-row tile, a
//     multiple of a block), sigmoidGroup (registers of floats per sigmoid step),
//     groupCandidates and groupVectors (the candidates and the registers of
//     Samples of one tile of the grouped long kernel).
// Every operation rounds as its scalar counterpart does; none is fused.
#ifndef VOSTEK_KERNEL_TARGET
#error "define VOSTEK_KERNEL_TARGET (the instruction set's target attribute) before including layer_kernels.h"
#endif

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/sigmoid_exponential.h"
#include "kernels/targets.h"

namespace {

// A tile: `neurons` output rows over `vectors` registers of Samples each.
template <int NJ, int NV>
struct Tile {
  static constexpr int neurons = NJ;
  static constexpr int vectors = NV;
};

// NJ neurons over NV vectors starting at offset in every row: the bias into
// every lane (0.0 + bias, as the plain sum starts), then per input row one
// multiply and one add into each accumulator.
template <class V, int NJ, int NV>
VOSTEK_KERNEL_TARGET inline void denseTile(const float* const* inRows, int32_t inputs, const float* w, size_t stride,
                                           float* const* outRows, size_t offset) {
  using F = typename V::Floats;
  F acc[NJ][NV];
  const F zero = V::zero();
#pragma GCC unroll 16
  for (int j = 0; j < NJ; ++j) {
    const F bias = V::broadcast(w[static_cast<size_t>(j) * stride]);
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) acc[j][v] = V::add(zero, bias);
  }
  for (int32_t k = 0; k < inputs; ++k) {
    const float* row = inRows[k] + offset;
    F x[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) x[v] = V::load(row + V::floatLanes * static_cast<size_t>(v));
#pragma GCC unroll 16
    for (int j = 0; j < NJ; ++j) {
      const F weight = V::broadcast(w[static_cast<size_t>(j) * stride + static_cast<size_t>(k) + 1]);
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) acc[j][v] = V::addToSum(acc[j][v], V::mulWeight(weight, x[v]));
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) V::store(outRows[j] + offset + V::floatLanes * static_cast<size_t>(v), acc[j][v]);
  }
}

// As many neurons from *j on as whole tiles T hold, each tile over the whole block.
template <class V, class T>
VOSTEK_KERNEL_TARGET inline void denseTiles(const float* const* inRows, int32_t inputs, const float* weights,
                                            int32_t neurons, float* const* outRows, int32_t* j) {
  constexpr size_t span = static_cast<size_t>(T::vectors) * V::floatLanes;
  static_assert(blockSamples % span == 0, "a tile spans a whole number of times into a block");
  const size_t stride = static_cast<size_t>(inputs) + 1;
  for (; *j + T::neurons <= neurons; *j += T::neurons) {
    const float* w = weights + static_cast<size_t>(*j) * stride;
    for (size_t offset = 0; offset < blockSamples; offset += span) {
      denseTile<V, T::neurons, T::vectors>(inRows, inputs, w, stride, outRows + *j, offset);
    }
  }
}

// One neuron over count Samples of long rows: tiles of NV registers (a
// multiple of a block) while they fit, then the block's own tile.
template <class V, int NV>
VOSTEK_KERNEL_TARGET inline void denseLong(const float* const* inRows, int32_t inputs, const float* weights, float* out,
                                           size_t count) {
  constexpr size_t wide = static_cast<size_t>(NV) * V::floatLanes;
  constexpr int blockVectors = static_cast<int>(blockSamples / V::floatLanes);
  static_assert(wide % blockSamples == 0, "the wide tiles leave whole blocks");
  const size_t stride = static_cast<size_t>(inputs) + 1;
  float* const outRows[1] = {out};
  size_t offset = 0;
  for (; offset + wide <= count; offset += wide) denseTile<V, 1, NV>(inRows, inputs, weights, stride, outRows, offset);
  for (; offset < count; offset += blockSamples) {
    denseTile<V, 1, blockVectors>(inRows, inputs, weights, stride, outRows, offset);
  }
}

// How far ahead of the strip a group tile reads its rows' lines: four lines.
constexpr size_t groupPrefetchFloats = 64;

// M candidates' neurons over NV registers of Samples at offset: each its own
// sums (0.0 plus its bias, then per input one multiply and one add, in its link
// order), the candidates taking each input in turn, so that a row they share is
// in the first-level cache for all but the first.
template <class V, int M, int NV>
VOSTEK_KERNEL_TARGET inline void denseGroupTile(const float* const* const* rows, int32_t inputs,
                                                const float* const* weights, float* const* out, size_t offset) {
  using F = typename V::Floats;
  F acc[M][NV];
  const F zero = V::zero();
#pragma GCC unroll 16
  for (int m = 0; m < M; ++m) {
    const F bias = V::broadcast(weights[m][0]);
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) acc[m][v] = V::add(zero, bias);
  }
  for (int32_t k = 0; k < inputs; ++k) {
#pragma GCC unroll 16
    for (int m = 0; m < M; ++m) {
      const float* row = rows[m][k] + offset;
      // The candidates' rows are many short streams (a task's few blocks of
      // each of dozens of cached rows), more than the processor's prefetcher
      // follows: each row's line a few strips ahead is asked for here.
      // (As an address, not a pointer: the last strips' lines lie past the row.)
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(row) +
                                                       groupPrefetchFloats * sizeof(float)));
      const F weight = V::broadcast(weights[m][k + 1]);
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) {
        acc[m][v] = V::addToSum(acc[m][v], V::mulWeight(weight, V::load(row + V::floatLanes * static_cast<size_t>(v))));
      }
    }
  }
#pragma GCC unroll 16
  for (int m = 0; m < M; ++m) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) V::store(out[m] + offset + V::floatLanes * static_cast<size_t>(v), acc[m][v]);
  }
}

// denseLong for several candidates: strip by strip of NV registers, the
// candidates M at a time (the rest one by one) within each strip.
template <class V, int M, int NV>
VOSTEK_KERNEL_TARGET inline void denseLongGroup(const float* const* const* rows, int32_t inputs,
                                                const float* const* weights, float* const* out, size_t candidates,
                                                size_t count) {
  constexpr size_t span = static_cast<size_t>(NV) * V::floatLanes;
  static_assert(blockSamples % span == 0, "a strip spans a whole number of times into a block");
  for (size_t offset = 0; offset < count; offset += span) {
    size_t c = 0;
    for (; c + M <= candidates; c += M) denseGroupTile<V, M, NV>(rows + c, inputs, weights + c, out + c, offset);
    for (; c < candidates; ++c) denseGroupTile<V, 1, NV>(rows + c, inputs, weights + c, out + c, offset);
  }
}

template <class T, class... Rest>
struct LastTile {
  using type = typename LastTile<Rest...>::type;
};
template <class T>
struct LastTile<T> {
  using type = T;
};

// The tile shapes of a target's dense kernel, widest first.
template <class... T>
struct Tiles {};

// The dense layer over one block: the neurons in tiles of the first shape, what
// remains in tiles of the next, and so on; the last shape holds one neuron.
template <class V, class... Tiles>
VOSTEK_KERNEL_TARGET inline void denseBlock(const float* const* inRows, int32_t inputs, const float* weights,
                                            int32_t neurons, float* const* outRows) {
  static_assert(LastTile<Tiles...>::type::neurons == 1, "the last tile shape takes the neurons left over");
  int32_t j = 0;
  (denseTiles<V, Tiles>(inRows, inputs, weights, neurons, outRows, &j), ...);
}

// exp(t) for the N registers of double lanes td, the same operations in the
// same order as sigmoid_exponential::exponential; near[n] gets a bit per lane
// of y[n] whose rounding to float is too close to call. Only lanes within
// [-18, 88.73] mean anything; the others still index the table within its
// bounds. The N registers go step by step side by side: one register's steps
// all wait on each other, so this is what keeps the pipes busy.
template <class V, int N>
VOSTEK_KERNEL_TARGET inline void exponentials(const typename V::Doubles* td, const double* table,
                                              typename V::Doubles* y, unsigned* near) {
  namespace se = sigmoid_exponential;
  using D = typename V::Doubles;
  using B = typename V::Bits;
  const D shift = V::broadcast(se::roundingShift);
  const B indexMask = V::broadcastBits(se::tableSize - 1);
  D shifted[N], kd[N], r[N], r2[N], p[N];
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) shifted[n] = V::add(V::mul(td[n], V::broadcast(se::stepsPerLn2)), shift);
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) kd[n] = V::sub(shifted[n], shift);
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    r[n] =
        V::sub(V::sub(td[n], V::mul(kd[n], V::broadcast(se::ln2StepHi))), V::mul(kd[n], V::broadcast(se::ln2StepLo)));
  }
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    r2[n] = V::mul(r[n], r[n]);
    const D low = V::add(V::broadcast(1.0), r[n]);
    const D middle = V::add(V::broadcast(0.5), V::mul(r[n], V::broadcast(se::inverse3Factorial)));
    const D upper = V::add(middle, V::mul(r2[n], V::broadcast(se::inverse4Factorial)));
    p[n] = V::add(low, V::mul(r2[n], upper));
  }
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    const B kBits = V::bitsOf(shifted[n]);
    const D power = V::gather(table, V::andBits(kBits, indexMask));
    const B scale = V::template shiftLeft<52 - se::tableBits>(V::andNotBits(indexMask, kBits));
    const D s = V::fromBits(V::addBits(V::bitsOf(power), scale));
    y[n] = V::mul(s, p[n]);
  }
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    const B offset = V::addBits(V::bitsOf(y[n]), V::broadcastBits(se::windowOffset));
    near[n] = V::equalBits(V::andBits(offset, V::broadcastBits(se::windowMask)), V::broadcastBits(se::windowMatch));
  }
}

// The reciprocal step: e = y rounded to float, then 1 / (1 + e) in double (to
// be rounded once to float).
template <class V>
VOSTEK_KERNEL_TARGET inline typename V::Doubles reciprocal(typename V::Doubles y) {
  const typename V::Doubles one = V::broadcast(1.0);
  return V::div(one, V::add(one, V::roundToFloat(y)));
}

// The sigmoid of count floats in place (count a multiple of G registers), G
// registers of floats at a time; returns how many lanes went back to
// sigmoid(). Saturated lanes compute garbage that the selects replace, and their
// hand-back bits are dropped; NaN lanes always go back.
template <class V, int G>
VOSTEK_KERNEL_TARGET inline size_t sigmoidSteps(float* values, size_t count) {
  namespace se = sigmoid_exponential;
  using F = typename V::Floats;
  using D = typename V::Doubles;
  constexpr int halves = static_cast<int>(V::floatLanes / V::doubleLanes);
  static_assert(halves == 1 || halves == 2, "a float register widens into one or two double registers");
  constexpr unsigned allLanes = (1u << V::floatLanes) - 1;
  constexpr size_t step = G * V::floatLanes;
  const double* table = se::exponentialTable();
  const F one = V::broadcast(1.0f);
  const F zero = V::zero();
  size_t handedBack = 0;
  for (size_t i = 0; i < count; i += step) {
    F x[G], t[G];
    typename V::Mask toOne[G], toZero[G];
    unsigned saturated[G];
    bool allSaturated = true;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      x[g] = V::load(values + i + static_cast<size_t>(g) * V::floatLanes);
      t[g] = V::negate(x[g]);
      toOne[g] = V::less(t[g], V::broadcast(se::saturatesToOne));
      toZero[g] = V::greater(t[g], V::broadcast(se::overflowsToZero));
      saturated[g] = V::laneBits(toOne[g]) | V::laneBits(toZero[g]);
      allSaturated = allSaturated && saturated[g] == allLanes;
    }
    if (allSaturated) {  // common with large weights: no exponential needed
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g)
        V::store(values + i + static_cast<size_t>(g) * V::floatLanes, V::select(toOne[g], one, zero));
      continue;
    }

    D td[G * halves], e[G * halves];
    unsigned near[G * halves];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      td[g * halves] = V::template widen<0>(t[g]);
      if constexpr (halves == 2) td[g * halves + 1] = V::template widen<1>(t[g]);
    }
    exponentials<V, G * halves>(td, table, e, near);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      F y;
      unsigned nearBits;
      if constexpr (halves == 1) {
        y = V::narrow(reciprocal<V>(e[g]));
        nearBits = near[g];
      } else {
        y = V::narrow(reciprocal<V>(e[2 * g]), reciprocal<V>(e[2 * g + 1]));
        nearBits = near[2 * g] | (near[2 * g + 1] << V::doubleLanes);
      }
      y = V::select(toOne[g], one, y);
      y = V::select(toZero[g], zero, y);
      float* out = values + i + static_cast<size_t>(g) * V::floatLanes;
      V::store(out, y);

      unsigned handBack = (nearBits & ~saturated[g]) | V::laneBits(V::unordered(t[g]));
      if (handBack != 0) {
        alignas(64) float original[V::floatLanes];
        V::store(original, x[g]);
        for (; handBack != 0; handBack &= handBack - 1) {
          const int lane = __builtin_ctz(handBack);
          out[lane] = sigmoid(original[lane]);
          ++handedBack;
        }
      }
    }
  }
  return handedBack;
}

// The sigmoid of count floats (a multiple of blockSamples).
template <class V, int G>
VOSTEK_KERNEL_TARGET inline size_t sigmoidRows(float* values, size_t count) {
  static_assert(blockSamples % (G * V::floatLanes) == 0, "every count of whole blocks splits into steps");
  return sigmoidSteps<V, G>(values, count);
}

// The sigmoid of the first `lanes` floats of each row of blockSamples, rounded
// up to whole registers, a register at a time.
template <class V>
VOSTEK_KERNEL_TARGET inline size_t sigmoidLanes(float* rows, size_t rowCount, size_t lanes) {
  static_assert(blockSamples % V::floatLanes == 0, "a row is whole registers");
  const size_t count = (lanes + V::floatLanes - 1) / V::floatLanes * V::floatLanes;
  size_t handedBack = 0;
  for (size_t r = 0; r < rowCount; ++r) handedBack += sigmoidSteps<V, 1>(rows + r * blockSamples, count);
  return handedBack;
}

// The class targets of the tally (net/fitness.cpp).
constexpr float tallyTarget1 = 0.9f;
constexpr float tallyTarget2 = 0.1f;

// One Sample's outputs of every lane into the running sums: its class sum and
// the squared error (each sum first, so that its NaN wins as in tallyOutput),
// and the lane counted when its output is above TH.
template <class V>
struct LaneSums {
  using F = typename V::Floats;
  F sumSq, sum1, sum2, called1, called2;

  VOSTEK_KERNEL_TARGET inline void add(int32_t label, F y, F threshold) {
    const F one = V::broadcast(1.0f);
    const F above = V::select(V::greater(y, threshold), one, V::zero());
    if (label == 1) {
      sum1 = V::addToSum(sum1, y);
      const F d = V::subtract(V::broadcast(tallyTarget1), y);
      sumSq = V::addToSum(sumSq, V::mulWeight(d, d));
      called1 = V::add(called1, above);
    } else if (label == 2) {
      sum2 = V::addToSum(sum2, y);
      const F d = V::subtract(V::broadcast(tallyTarget2), y);
      sumSq = V::addToSum(sumSq, V::mulWeight(d, d));
      called2 = V::add(called2, above);
    }
  }

  // Moves the decisions counted so far to the integer counts.
  VOSTEK_KERNEL_TARGET inline void countInto(LaneTallies& tallies) {
    alignas(64) float counted[2][V::floatLanes];
    V::store(counted[0], called1);
    V::store(counted[1], called2);
    for (int k = 0; k < 2; ++k) {
      for (size_t j = 0; j < V::floatLanes; ++j) tallies.called1[k][j] += static_cast<int32_t>(counted[k][j]);
    }
    called1 = V::zero();
    called2 = V::zero();
  }
};

// tallyOutputs for V::floatLanes rows at once, a lane per row. The rows are
// read floatLanes Samples at a time and transposed, so that a register holds
// one Sample of every row. Decisions count in float lanes, exact below 2^24,
// and go to the integers every 2^22 Samples.
template <class V>
VOSTEK_KERNEL_TARGET inline void tallyLanes(const int32_t* labels, const float* rows, const int32_t* offsets,
                                            size_t count, float TH, LaneTallies& tallies) {
  using F = typename V::Floats;
  constexpr size_t lanes = V::floatLanes;
  constexpr size_t exactRun = size_t{1} << 22;
  LaneSums<V> sums{V::load(tallies.sumSq), V::load(tallies.sum1), V::load(tallies.sum2), V::zero(), V::zero()};
  const F threshold = V::broadcast(TH);
  int32_t seen[2] = {0, 0};
  for (size_t s = 0; s < count; ++s) {
    if (labels[s] == 1 || labels[s] == 2) seen[labels[s] - 1] += 1;
  }
  size_t s = 0;
  size_t sinceFlush = 0;
  for (; s + lanes <= count; s += lanes) {
    F y[lanes];
    for (size_t j = 0; j < lanes; ++j) y[j] = V::loadUnaligned(rows + offsets[j] + s);
    V::transpose(y);
    for (size_t i = 0; i < lanes; ++i) sums.add(labels[s + i], y[i], threshold);
    sinceFlush += lanes;
    if (sinceFlush >= exactRun) {
      sums.countInto(tallies);
      sinceFlush = 0;
    }
  }
  for (; s < count; ++s) {
    alignas(64) float y[lanes];
    for (size_t j = 0; j < lanes; ++j) y[j] = rows[offsets[j] + s];
    sums.add(labels[s], V::load(y), threshold);
  }
  sums.countInto(tallies);
  tallies.seen[0] += seen[0];
  tallies.seen[1] += seen[1];
  V::store(tallies.sumSq, sums.sumSq);
  V::store(tallies.sum1, sums.sum1);
  V::store(tallies.sum2, sums.sum2);
}

}  // namespace

namespace {

template <class V, class List>
struct DenseWith;
template <class V, class... T>
struct DenseWith<V, Tiles<T...>> {
  VOSTEK_KERNEL_TARGET static void run(const float* const* inRows, int32_t inputs, const float* weights,
                                       int32_t neurons, float* const* outRows) {
    denseBlock<V, T...>(inRows, inputs, weights, neurons, outRows);
  }
};

// The dispatcher's entry for the target of traits V.
template <class V>
constexpr KernelTarget targetOf() {
  static_assert(V::floatLanes <= tallyLanesMost, "the tally has a lane per float lane");
  return KernelTarget{BatchKernels{V::level, V::name, &DenseWith<V, typename V::DenseTiles>::run,
                                   &sigmoidRows<V, V::sigmoidGroup>, &tallyLanes<V>, V::floatLanes,
                                   &denseLong<V, V::longVectors>, &sigmoidLanes<V>,
                                   &denseLongGroup<V, V::groupCandidates, V::groupVectors>},
                      &V::runsHere};
}

}  // namespace

// Defines the entry kernel_targets::target (one of the names VOSTEK_KERNEL_TARGETS
// lists) from the traits V.
#define VOSTEK_EXPORT_KERNELS(target, V) \
  namespace kernel_targets {             \
  const KernelTarget target = targetOf<V>(); \
  }
