/*
 * Lays a set's Samples out in blocks, one row of lanes per input, with the input neurons already
 * applied. buildInputBlock keeps the coefficients, activation, entry pointers and labels it worked
 * from, and inputBlockMatches compares them to decide whether the block can be reused. Samples are
 * matched by address and label, so their data must stay unchanged while a block is reused.
 */
#include "net/input_block.h"

#include <cstring>

#include "net/propagate.h"

namespace {

// Compares bit patterns, so that a NaN coefficient still matches itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

void buildInputBlock(InputBlock& block, const Network& network, const DataSet& set) {
  const Layer& first = network.layers[0];
  const int32_t inputs = neuronsOf(first);
  block.inputs = inputs;
  block.entries.assign(set.entries.begin(), set.entries.end());
  block.shifts = network.shifts;
  block.scales = network.scales;
  block.activation = first.activation;
  block.labels.clear();
  // Empty slots are dropped, so labels and lanes are numbered by Sample and not by entry.
  for (const Sample* sample : set.entries) {
    if (sample != nullptr) block.labels.push_back(sample->label);
  }
  block.samples = block.labels.size();
  block.blocks = (block.samples + blockSamples - 1) / blockSamples;
  // Zero filling gives the unused lanes of the last block a defined value.
  block.values.assign(block.blocks * static_cast<size_t>(inputs) * blockSamples, 0.0f);

  const float* shifts = network.shifts.data();
  const float* scales = network.scales.data();
  size_t s = 0;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;
    const size_t b = s / blockSamples;
    const size_t lane = s % blockSamples;
    for (int32_t k = 0; k < inputs; ++k) {
      // The same expression, in the same order, as the plain input neuron.
      const float shifted = shifts[k] + sample->data[k];
      float y = shifted * scales[k];
      if (isSigmoid(first.activation)) y = sigmoid(y);
      // With 8 lanes and 3 inputs, Sample 10 sits in block 1, lane 2, and its input 1 goes to (1 *
      // 3 + 1) * 8 + 2 = 34.
      block.values[(b * static_cast<size_t>(inputs) + static_cast<size_t>(k)) * blockSamples + lane] = y;
    }
    ++s;
  }
}

bool inputBlockMatches(const InputBlock& block, const Network& network, const DataSet& set) {
  const Layer& first = network.layers[0];
  if (block.inputs != neuronsOf(first)) return false;
  if (block.activation != first.activation || !sameBits(block.shifts, network.shifts) ||
      !sameBits(block.scales, network.scales)) {
    return false;
  }
  if (block.entries.size() != set.entries.size()) return false;
  size_t s = 0;
  for (size_t i = 0; i < set.entries.size(); ++i) {
    const Sample* sample = set.entries[i];
    if (sample != block.entries[i]) return false;
    if (sample == nullptr) continue;
    // s counts only non-empty slots, as the packed labels do, so it falls behind i after an empty
    // one.
    if (s >= block.labels.size() || block.labels[s] != sample->label) return false;
    ++s;
  }
  return s == block.samples;
}
