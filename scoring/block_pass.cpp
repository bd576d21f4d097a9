/*
 * Turns a network into a flat list of its layers after the input layer and runs blocks of Samples
 * through that list, layer by layer. Rows alternate between two halves of the scratch, so a layer
 * reads its predecessor's outputs while it writes its own. The scratch must be prepared for the
 * shape before a pass; the weights are passed separately, so one shape serves many candidates. The
 * outputs then go through a tally to become a result.
 */
#include "scoring/block_pass.h"

#include <algorithm>
#include <cstring>

BatchShape batchShapeOf(const Network& network) {
  BatchShape shape;
  // Starts at 1 because the input layer's outputs come from the InputBlock, so shape.layers[i]
  // describes network.layers[i + 1].
  for (size_t l = 1; l < network.layers.size(); ++l) {
    const Layer& layer = network.layers[l];
    BatchLayer b;
    b.inputs = layer.inputs;
    b.neurons = neuronsOf(layer);
    b.activation = layer.activation;
    b.weightOffset = layer.weightOffset;
    shape.widest = std::max(shape.widest, b.neurons);
    shape.layers.push_back(b);
  }
  shape.weightCount = network.weights.size();
  return shape;
}

namespace {

// The widest of the layers of one parity (at least 1).
size_t widestOf(const BatchShape& shape, size_t parity) {
  int32_t widest = 1;
  for (size_t l = parity; l < shape.layers.size(); l += 2) widest = std::max(widest, shape.layers[l].neurons);
  return static_cast<size_t>(widest);
}

}  // namespace

// For layers of 5, 3 and 1 neurons the even half needs max(5, 1) = 5 rows and the odd half 3, so 8
// * blockSamples floats, with oddOffset at 5 * blockSamples.
size_t scratchRowFloats(const BatchShape& shape) { return (widestOf(shape, 0) + widestOf(shape, 1)) * blockSamples; }

void prepareScratch(BlockScratch& scratch, const BatchShape& shape, int32_t inputs) {
  const size_t width = static_cast<size_t>(std::max(shape.widest, 1));
  scratch.rows.assign(scratchRowFloats(shape), 0.0f);
  scratch.oddOffset = widestOf(shape, 0) * blockSamples;
  scratch.first.assign(static_cast<size_t>(std::max(inputs, 1)), nullptr);
  scratch.in.assign(width, nullptr);
  scratch.out.assign(width, nullptr);
}

void propagateBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights, size_t first,
                    const float* const* inRows, BlockScratch& scratch, float* out, OutputActivation output) {
  if (first >= shape.layers.size()) {
    std::memcpy(out, inRows[0], blockSamples * sizeof(float));
    return;
  }
  float* halves[2] = {scratch.rows.data(), scratch.rows.data() + scratch.oddOffset};
  const float* const* in = inRows;
  // Parity follows the index in shape.layers, not the number of layers run, because each half is
  // sized for the layers of its own parity.
  size_t side = first % 2;
  const size_t last = shape.layers.size() - 1;
  for (size_t l = first; l < last; ++l) {
    const BatchLayer& layer = shape.layers[l];
    float* base = halves[side];
    for (int32_t j = 0; j < layer.neurons; ++j)
      scratch.out[static_cast<size_t>(j)] = base + static_cast<size_t>(j) * blockSamples;
    kernels.dense(in, layer.inputs, weights + layer.weightOffset, layer.neurons, scratch.out.data());
    // The rows of a layer lie back to back from base, so one call activates them all.
    activateRows(kernels, layer.activation, base, static_cast<size_t>(layer.neurons) * blockSamples);
    // The pointers are copied because the next layer overwrites scratch.out before its dense call
    // reads its inputs.
    for (int32_t j = 0; j < layer.neurons; ++j)
      scratch.in[static_cast<size_t>(j)] = scratch.out[static_cast<size_t>(j)];
    in = scratch.in.data();
    side ^= 1;
  }
  // The output neuron's row is out itself.
  const BatchLayer& layer = shape.layers[last];
  float* const outRow[1] = {out};
  kernels.dense(in, layer.inputs, weights + layer.weightOffset, 1, outRow);
  if (output == OutputActivation::applied) activateRows(kernels, layer.activation, out, blockSamples);
}

void propagateInputBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights,
                         const InputBlock& inputs, BlockScratch& scratch, float* outputs) {
  for (size_t b = 0; b < inputs.blocks; ++b) {
    // The pointers are set anew for each block; the rows themselves stay in the InputBlock and are
    // not copied.
    for (int32_t k = 0; k < inputs.inputs; ++k) scratch.first[static_cast<size_t>(k)] = inputRow(inputs, b, k);
    propagateBlock(kernels, shape, weights, 0, scratch.first.data(), scratch, outputs + b * blockSamples);
  }
}

void scoreOutputs(const InputBlock& inputs, const float* outputs, const DataSet& set, float TH, int32_t measure,
                  EvaluationResult& result) {
  ScoreTally tally;
  // Both tallies stop at inputs.samples, so outputs of the padding lanes in the last block never
  // count.
  if (inputs.weighted) {
    tallyWeightedOutputs(tally, inputs.labels.data(), inputs.weights.data(), outputs, inputs.samples, TH);
  } else {
    tallyOutputs(tally, inputs.labels.data(), outputs, inputs.samples, TH);
  }
  finishEvaluation(tally, set, measure, result);
}

void evaluateNetworkBatch(const BatchKernels& kernels, const Network& network, const InputBlock& inputs,
                          const DataSet& set, float TH, int32_t measure, BlockScratch& scratch, float* outputs,
                          EvaluationResult& result) {
  const BatchShape shape = batchShapeOf(network);
  prepareScratch(scratch, shape, inputs.inputs);
  propagateInputBlock(kernels, shape, network.weights.data(), inputs, scratch, outputs);
  scoreOutputs(inputs, outputs, set, TH, measure, result);
}
