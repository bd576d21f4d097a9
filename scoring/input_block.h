#pragma once
// The input layer's outputs for every Sample of a data set, computed once per
// data set: they depend only on the Samples and the input coefficients (shift,
// scale, activation), which are fixed before any candidate is scored.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "kernels/kernels.h"
#include "net/network.h"
#include "platform/aligned_buffer.h"
#include "platform/worker_pool.h"

struct InputBlock {
  int32_t inputs = 0;  // input neurons
  size_t samples = 0;  // non-empty slots of the set
  size_t blocks = 0;   // ceil(samples / blockSamples)
  // Block b, input k: blockSamples floats at (b * inputs + k) * blockSamples; the
  // lanes past the last Sample hold 0.
  FloatBuffer values;
  std::vector<int32_t> labels;  // label of each Sample, in slot order, empty slots left out
  bool weighted = false;        // built from a weighted set: weights holds each Sample's, as labels
  std::vector<float> weights;
  // What the block was built from, to tell when it no longer fits.
  std::vector<const Sample*> entries;
  std::vector<float> shifts;
  std::vector<float> scales;
  int32_t activation = 0;
};

// Fills block from the non-empty slots of set, in order: input k of a Sample is
// (shift[k] + data[k]) * scale[k], then the input layer's activation, in float32
// as the plain forward pass does. Spreads the blocks over pool's threads (pool
// may be nullptr); sigmoid inputs go through kernels' sigmoid, which equals the
// plain one.
void buildInputBlock(InputBlock& block, const Network& network, const DataSet& set, const BatchKernels& kernels,
                     WorkerPool* pool);

// Returns true when block was built from exactly these slots (so these Samples,
// their labels and weights), the set's weighting and these input coefficients;
// reads no Sample.
bool inputBlockMatches(const InputBlock& block, const Network& network, const DataSet& set);

// Returns the row of input k for block b.
inline const float* inputRow(const InputBlock& block, size_t b, int32_t k) {
  return block.values.data() + (b * static_cast<size_t>(block.inputs) + static_cast<size_t>(k)) * blockSamples;
}

// Gives buffer room for `floats` floats, keeping its contents: storage of 2 MiB
// or more that it must take anew has its pages touched on the pool's threads
// first, so that the system clears them in parallel (no pool: as before).
void reserveTouched(FloatBuffer& buffer, size_t floats, WorkerPool* pool);
