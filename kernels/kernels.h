#pragma once
// Layer kernels over blocks of Samples. A block holds blockSamples Samples; a
// row is one value (an input component or a neuron output) for every Sample of
// the block, blockSamples contiguous floats, so that one vector register holds
// the same value of several Samples. Every lane is computed exactly as the plain
// forward pass computes that Sample: 0.0 plus the bias weight, then weight *
// value per link in link order, a float32 rounding after each multiply and each
// add, no fused multiply-add; sigmoid rows give the same float32 as sigmoid().
//
// One set of kernels per instruction set, chosen at run time, so that one binary
// runs on any x86-64 CPU and uses the widest registers it has.
#include <cstddef>
#include <cstdint>

#include "net/sigmoid.h"  // every sigmoid kernel gives exactly its result

inline constexpr size_t blockSamples = 32;

// out row j = sum of neuron j (weights + j * (inputs + 1): bias, then one weight
// per input row), for one block. Rows are 64-byte aligned.
using DenseBlockFn = void (*)(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                              float* const* outRows);
// out = the sums of one neuron (weights: bias, then one weight per input row)
// over count Samples of rows longer than a block (count a multiple of
// blockSamples, rows 64-byte aligned): what dense gives block by block, with
// more sums in flight than a block's few registers.
using DenseLongFn = void (*)(const float* const* inRows, int32_t inputs, const float* weights, float* out,
                             size_t count);
// What denseLong gives each of `candidates` neurons, candidate c's inputs being
// rows[c][0 ... inputs - 1], its weights weights[c] (bias, then one per input)
// and its sums out[c] (count a multiple of blockSamples, rows 64-byte aligned):
// the candidates go over the Samples side by side, a few registers' worth at a
// time, so that a row several of them take (a neuron children share) is read
// from memory once for all of them.
using DenseLongGroupFn = void (*)(const float* const* const* rows, int32_t inputs, const float* const* weights,
                                  float* const* out, size_t candidates, size_t count);
// Replaces each of count floats (a multiple of blockSamples, 64-byte aligned)
// with its sigmoid; returns how many of them were handed back to sigmoid().
using SigmoidFn = size_t (*)(float* values, size_t count);
// The same for the first `lanes` (1 ... blockSamples) floats of each of `rows`
// rows of blockSamples floats (64-byte aligned), and of the floats after them
// up to the next whole register; the rest of each row is left as it is. For a
// block that holds fewer Samples than it has room for.
using SigmoidLanesFn = size_t (*)(float* rows, size_t rowCount, size_t lanes);

// The running tallies of up to tallyLanesMost output rows side by side, one
// lane per row: each lane's sums and decisions exactly as tallyOutputs
// (net/fitness.h) adds one row's outputs, in slot order, a chain per lane.
inline constexpr size_t tallyLanesMost = 16;
struct alignas(64) LaneTallies {
  float sumSq[tallyLanesMost] = {};         // squared errors of labels 1 and 2
  float sum1[tallyLanesMost] = {};          // outputs of label-1 Samples
  float sum2[tallyLanesMost] = {};          // outputs of label-2 Samples
  int32_t called1[2][tallyLanesMost] = {};  // label-1 and label-2 Samples whose output is above TH
  int32_t seen[2] = {};                     // label-1 and label-2 Samples
};
// Adds count outputs per lane, lane j's output of Sample s at
// rows[offsets[j] + s], with the labels of the Samples, to tallies.
using TallyLanesFn = void (*)(const int32_t* labels, const float* rows, const int32_t* offsets, size_t count, float TH,
                              LaneTallies& tallies);

// Widest last; every x86-64 CPU has sse2.
enum class SimdLevel { portable, sse2, avx2, avx512 };

struct BatchKernels {
  SimdLevel level;
  const char* name;
  DenseBlockFn dense;
  SigmoidFn sigmoid;
  TallyLanesFn tally;
  size_t tallyLanes;  // rows tally takes at once (at most tallyLanesMost)
  DenseLongFn denseLong;
  SigmoidLanesFn sigmoidLanes;
  DenseLongGroupFn denseLongGroup;
};

// Returns the kernels of level, or nullptr when this CPU (or build) lacks it.
const BatchKernels* kernelsFor(SimdLevel level);
// Returns the widest kernels this CPU runs, chosen once at run time.
const BatchKernels& fastestKernels();
// Returns the name of level ("portable", "sse2", "avx2", "avx512"), whether or not this CPU has it.
const char* simdLevelName(SimdLevel level);

// Applies the activation of code to count values: 1 the sigmoid, any other code nothing.
inline void activateRows(const BatchKernels& kernels, int32_t activation, float* values, size_t count) {
  if (activation == 1) kernels.sigmoid(values, count);  // the sigmoid code of net/network.h
}
// Applies it to the first `lanes` values of each of `rows` rows of blockSamples
// floats (those of the Samples a block holds; the others may be left as they are).
inline void activateLanes(const BatchKernels& kernels, int32_t activation, float* values, size_t rows, size_t lanes) {
  if (activation != 1) return;
  if (lanes >= blockSamples) {
    kernels.sigmoid(values, rows * blockSamples);
  } else {
    kernels.sigmoidLanes(values, rows, lanes);
  }
}
