#pragma once
// The layer kernels, written once over a vector-traits type V and instantiated
// by each instruction set's source (portable.cpp, sse2.cpp, avx2.cpp,
// avx512.cpp). That source defines VOSTEK_KERNEL_TARGET (its function target
// attribute, or nothing) before including this file, then its traits. Everything
// here has internal linkage, so no function compiled for wide registers is ever
// shared with another translation unit.
//
// V provides, with F = V::Floats (V::floatLanes floats), D = V::Doubles
// (V::doubleLanes doubles), B = V::Bits (the 64-bit words of a D), M = V::Mask
// (one truth value per float lane):
//   floats: zero, broadcast(float), load, store (64-byte aligned), add,
//     mulWeight(weight, x) (weight * x with weight as the operand whose NaN
//     wins, as in the plain pass), addToSum(sum, p) (sum + p, sum's NaN wins),
//     negate, less, greater (ordered, false for NaN), unordered(a) (a is NaN),
//     laneBits(M) (bit i for lane i), select(M, ifTrue, ifFalse);
//   doubles: broadcast(double), add, sub, mul, div, widen<h>(F) (half h of the
//     float lanes as doubles), narrow(D...) (the halves back to floats, rounded),
//     roundToFloat(D) (rounded to float and widened again);
//   bits: bitsOf(D), fromBits(B), broadcastBits(uint64_t), andBits, andNotBits
//     (~a & b), addBits, shiftLeft<n>, gather(table, B) (table[index] per lane),
//     equalBits(a, b) (bit i when 64-bit lane i of a equals that of b).
// Every operation rounds as its scalar counterpart does; none is fused.
#ifndef VOSTEK_KERNEL_TARGET
#error "define VOSTEK_KERNEL_TARGET (the instruction set's target attribute) before including layer_kernels.h"
#endif

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/sigmoid_exponential.h"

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
VOSTEK_KERNEL_TARGET inline void denseTile(const float* const* inRows, int32_t inputs, const float* w,
                                           size_t stride, float* const* outRows, size_t offset) {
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

template <class T, class... Rest>
struct LastTile {
  using type = typename LastTile<Rest...>::type;
};
template <class T>
struct LastTile<T> {
  using type = T;
};

// The dense layer over one block: the neurons in tiles of the first shape, what
// remains in tiles of the next, and so on; the last shape holds one neuron.
template <class V, class... Tiles>
VOSTEK_KERNEL_TARGET inline void denseBlock(const float* const* inRows, int32_t inputs, const float* weights,
                                            int32_t neurons, float* const* outRows) {
  static_assert(LastTile<Tiles...>::type::neurons == 1, "the last tile shape takes the neurons left over");
  int32_t j = 0;
  (denseTiles<V, Tiles>(inRows, inputs, weights, neurons, outRows, &j), ...);
}

// exp(t) for the double lanes td, the same operations in the same order as
// sigmoid_exponential::exponential; *nearMidpoint gets a bit per lane whose
// rounding to float is too close to call. Only lanes within [-18, 88.73] mean
// anything; the others still index the table within its bounds.
template <class V>
VOSTEK_KERNEL_TARGET inline typename V::Doubles exponential(typename V::Doubles td, const double* table,
                                                            unsigned* nearMidpoint) {
  namespace se = sigmoid_exponential;
  using D = typename V::Doubles;
  using B = typename V::Bits;
  const D shift = V::broadcast(se::roundingShift);
  const D shifted = V::add(V::mul(td, V::broadcast(se::stepsPerLn2)), shift);
  const D kd = V::sub(shifted, shift);
  const D r = V::sub(V::sub(td, V::mul(kd, V::broadcast(se::ln2StepHi))), V::mul(kd, V::broadcast(se::ln2StepLo)));
  const D r2 = V::mul(r, r);
  const D low = V::add(V::broadcast(1.0), r);
  const D middle = V::add(V::broadcast(0.5), V::mul(r, V::broadcast(se::inverse3Factorial)));
  const D upper = V::add(middle, V::mul(r2, V::broadcast(se::inverse4Factorial)));
  const D p = V::add(low, V::mul(r2, upper));

  const B kBits = V::bitsOf(shifted);
  const B indexMask = V::broadcastBits(se::tableSize - 1);
  const D power = V::gather(table, V::andBits(kBits, indexMask));
  const B scale = V::template shiftLeft<52 - se::tableBits>(V::andNotBits(indexMask, kBits));
  const D s = V::fromBits(V::addBits(V::bitsOf(power), scale));
  const D y = V::mul(s, p);

  const B offset = V::addBits(V::bitsOf(y), V::broadcastBits(se::windowOffset));
  *nearMidpoint = V::equalBits(V::andBits(offset, V::broadcastBits(se::windowMask)),
                               V::broadcastBits(se::windowMatch));
  return y;
}

// The reciprocal step: e = y rounded to float, then 1 / (1 + e) in double (to
// be rounded once to float).
template <class V>
VOSTEK_KERNEL_TARGET inline typename V::Doubles reciprocal(typename V::Doubles y) {
  const typename V::Doubles one = V::broadcast(1.0);
  return V::div(one, V::add(one, V::roundToFloat(y)));
}

// The sigmoid of count floats in place (count a multiple of V::floatLanes);
// returns how many lanes went back to sigmoid(). Saturated lanes compute
// garbage that the selects replace, and their hand-back bits are dropped; NaN
// lanes always go back.
template <class V>
VOSTEK_KERNEL_TARGET inline size_t sigmoidRows(float* values, size_t count) {
  namespace se = sigmoid_exponential;
  using F = typename V::Floats;
  using D = typename V::Doubles;
  constexpr size_t halves = V::floatLanes / V::doubleLanes;
  static_assert(halves == 1 || halves == 2, "a float register widens into one or two double registers");
  constexpr unsigned allLanes = (1u << V::floatLanes) - 1;
  const double* table = se::exponentialTable();
  const F one = V::broadcast(1.0f);
  const F zero = V::zero();
  size_t handedBack = 0;
  for (size_t i = 0; i < count; i += V::floatLanes) {
    const F x = V::load(values + i);
    const F t = V::negate(x);
    const typename V::Mask toOne = V::less(t, V::broadcast(se::saturatesToOne));
    const typename V::Mask toZero = V::greater(t, V::broadcast(se::overflowsToZero));
    const unsigned saturated = V::laneBits(toOne) | V::laneBits(toZero);
    if (saturated == allLanes) {  // common with large weights: no exponential needed
      V::store(values + i, V::select(toOne, one, zero));
      continue;
    }
    const unsigned nans = V::laneBits(V::unordered(t));

    unsigned nearLow = 0, nearHigh = 0;
    F y;
    if constexpr (halves == 1) {
      y = V::narrow(reciprocal<V>(exponential<V>(V::template widen<0>(t), table, &nearLow)));
    } else {
      const D low = reciprocal<V>(exponential<V>(V::template widen<0>(t), table, &nearLow));
      const D high = reciprocal<V>(exponential<V>(V::template widen<1>(t), table, &nearHigh));
      y = V::narrow(low, high);
    }
    y = V::select(toOne, one, y);
    y = V::select(toZero, zero, y);
    V::store(values + i, y);

    unsigned handBack = ((nearLow | (nearHigh << V::doubleLanes)) & ~saturated) | nans;
    if (handBack != 0) {
      alignas(64) float original[V::floatLanes];
      V::store(original, x);
      for (; handBack != 0; handBack &= handBack - 1) {
        const int lane = __builtin_ctz(handBack);
        values[i + static_cast<size_t>(lane)] = sigmoid(original[lane]);
        ++handedBack;
      }
    }
  }
  return handedBack;
}

}  // namespace
