#include "scoring/input_block.h"

#include <algorithm>
#include <cstring>

namespace {

// Blocks per task when the block is built on several threads.
constexpr size_t blocksPerTask = 64;

// Compares bit patterns, so that a NaN coefficient still matches itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

void buildInputBlock(InputBlock& block, const Network& network, const DataSet& set, const BatchKernels& kernels,
                     WorkerPool* pool) {
  const Layer& first = network.layers[0];
  const int32_t inputs = neuronsOf(first);
  block.inputs = inputs;
  block.entries.assign(set.entries.begin(), set.entries.end());
  block.shifts = network.shifts;
  block.scales = network.scales;
  block.activation = first.activation;
  std::vector<const Sample*> present;
  present.reserve(set.entries.size());
  for (const Sample* sample : set.entries) {
    if (sample != nullptr) present.push_back(sample);
  }
  block.labels.resize(present.size());
  for (size_t s = 0; s < present.size(); ++s) block.labels[s] = present[s]->label;
  block.weighted = set.weighted;
  block.weights.clear();
  if (set.weighted) {
    block.weights.resize(present.size());
    for (size_t s = 0; s < present.size(); ++s) block.weights[s] = present[s]->weight;
  }
  block.samples = present.size();
  block.blocks = (block.samples + blockSamples - 1) / blockSamples;
  const size_t values = block.blocks * static_cast<size_t>(inputs) * blockSamples;
  reserveTouched(block.values, values, pool);
  block.values.assign(values, 0.0f);

  const float* shifts = network.shifts.data();
  const float* scales = network.scales.data();
  const bool squash = isSigmoid(first.activation);
  auto fill = [&](size_t task, int) {
    const size_t last = std::min(block.blocks, (task + 1) * blocksPerTask);
    for (size_t b = task * blocksPerTask; b < last; ++b) {
      float* rows = block.values.data() + b * static_cast<size_t>(inputs) * blockSamples;
      const size_t lanes = std::min(blockSamples, block.samples - b * blockSamples);
      for (size_t lane = 0; lane < lanes; ++lane) {
        const Sample* sample = present[b * blockSamples + lane];
        for (int32_t k = 0; k < inputs; ++k) {
          // The same expression, in the same order, as the plain input neuron.
          const float shifted = shifts[k] + sample->data[k];
          rows[static_cast<size_t>(k) * blockSamples + lane] = shifted * scales[k];
        }
      }
      if (!squash) continue;
      kernels.sigmoid(rows, static_cast<size_t>(inputs) * blockSamples);
      // The padding lanes stay 0, as the block promises.
      for (int32_t k = 0; k < inputs; ++k) {
        std::fill(rows + static_cast<size_t>(k) * blockSamples + lanes,
                  rows + static_cast<size_t>(k + 1) * blockSamples, 0.0f);
      }
    }
  };
  const size_t tasks = (block.blocks + blocksPerTask - 1) / blocksPerTask;
  if (pool != nullptr) {
    pool->run(tasks, fill);
  } else {
    for (size_t task = 0; task < tasks; ++task) fill(task, 0);
  }
}

void reserveTouched(FloatBuffer& buffer, size_t floats, WorkerPool* pool) {
  constexpr size_t fewestBytes = size_t{2} << 20;
  if (floats <= buffer.capacity()) return;
  if (pool == nullptr || floats * sizeof(float) < fewestBytes) {
    buffer.reserve(floats);
    return;
  }
  FloatBuffer fresh;
  fresh.reserve(floats);
  touchPages(*pool, fresh.data(), floats * sizeof(float));
  fresh.insert(fresh.end(), buffer.begin(), buffer.end());
  buffer.swap(fresh);
}

bool inputBlockMatches(const InputBlock& block, const Network& network, const DataSet& set) {
  const Layer& first = network.layers[0];
  if (block.inputs != neuronsOf(first)) return false;
  if (block.activation != first.activation || !sameBits(block.shifts, network.shifts) ||
      !sameBits(block.scales, network.scales)) {
    return false;
  }
  // A Sample's label and weight are set when it is made, before any set that
  // holds it is scored, and it outlives the scorers of its sets (data/dataset.h,
  // training/array_data.h): the same addresses in the same slots are the same
  // Samples with the same labels and weights. So the check reads no Sample,
  // which on a large set (100,000 Samples scattered in memory) took a
  // millisecond a pass.
  return block.entries.size() == set.entries.size() && block.weighted == set.weighted &&
         std::equal(set.entries.begin(), set.entries.end(), block.entries.begin());
}
