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

// True when layer l of shape is a last hidden layer run in fused groups.
bool fusedLayer(const BatchShape& shape, size_t l) {
  return shape.layers.size() >= 2 && l == shape.layers.size() - 2 && shape.layers[l].neurons > fusedRows;
}

// The rows layer l of shape needs in a block pass.
int32_t rowsOf(const BatchShape& shape, size_t l) {
  return fusedLayer(shape, l) ? fusedRows : shape.layers[l].neurons;
}

// The widest of the layers of one parity (at least 1).
size_t widestOf(const BatchShape& shape, size_t parity) {
  int32_t widest = 1;
  for (size_t l = parity; l < shape.layers.size(); l += 2) widest = std::max(widest, rowsOf(shape, l));
  return static_cast<size_t>(widest);
}

// The last hidden layer (at `hidden`, fused) and the output neuron over one
// block: fusedRows neurons at a time, their outputs activated and added into
// the output's sums. The first group starts the sums (0.0 plus the bias, then
// its links); each later one carries them on as its first input with weight
// 1.0 after a bias of 0.0, which gives them back exactly: 0.0 + 1.0 * s is s
// for every s but -0.0, and a sum that starts at 0.0 plus the bias is never
// -0.0 (under rounding to nearest a sum is -0.0 only when both terms are).
void fusedLastLayers(const BatchKernels& kernels, const BatchShape& shape, const float* weights, size_t hidden,
                     const float* const* in, BlockScratch& scratch, float* base, float* out, size_t lanes) {
  const BatchLayer& layer = shape.layers[hidden];
  const BatchLayer& output = shape.layers[hidden + 1];
  const size_t stride = static_cast<size_t>(layer.inputs) + 1;
  const float* outWeights = weights + output.weightOffset;
  float* const outRow[1] = {out};
  scratch.groupWeights.resize(static_cast<size_t>(fusedRows) + 2);
  for (int32_t j0 = 0; j0 < layer.neurons; j0 += fusedRows) {
    const int32_t size = std::min(fusedRows, layer.neurons - j0);
    for (int32_t j = 0; j < size; ++j) scratch.out[static_cast<size_t>(j)] = base + static_cast<size_t>(j) * blockSamples;
    kernels.dense(in, layer.inputs, weights + layer.weightOffset + static_cast<size_t>(j0) * stride, size,
                  scratch.out.data());
    activateLanes(kernels, layer.activation, base, static_cast<size_t>(size), lanes);
    size_t k = 0;
    float* w = scratch.groupWeights.data();
    if (j0 == 0) {
      w[0] = outWeights[0];
    } else {
      w[0] = 0.0f;
      w[1] = 1.0f;
      scratch.in[k++] = out;
    }
    for (int32_t j = 0; j < size; ++j) scratch.in[k++] = scratch.out[static_cast<size_t>(j)];
    std::copy(outWeights + 1 + j0, outWeights + 1 + j0 + size, w + (j0 == 0 ? 1 : 2));
    kernels.dense(scratch.in.data(), static_cast<int32_t>(k), w, 1, outRow);
  }
}

}  // namespace

// For layers of 5, 3 and 1 neurons the even half needs max(5, 1) = 5 rows and the odd half 3, so 8
// * blockSamples floats, with oddOffset at 5 * blockSamples.
size_t scratchRowFloats(const BatchShape& shape) { return (widestOf(shape, 0) + widestOf(shape, 1)) * blockSamples; }

void prepareScratch(BlockScratch& scratch, const BatchShape& shape, int32_t inputs) {
  // A fused group also takes the output's running sums as an input.
  const size_t width = std::max(widestOf(shape, 0), widestOf(shape, 1)) + 1;
  scratch.rows.assign(scratchRowFloats(shape), 0.0f);
  scratch.oddOffset = widestOf(shape, 0) * blockSamples;
  scratch.first.assign(static_cast<size_t>(std::max(inputs, 1)), nullptr);
  scratch.in.assign(width, nullptr);
  scratch.out.assign(width, nullptr);
}

void propagateBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights, size_t first,
                    const float* const* inRows, BlockScratch& scratch, float* out, OutputActivation output,
                    size_t lanes) {
  if (first >= shape.layers.size()) {
    std::memcpy(out, inRows[0], blockSamples * sizeof(float));
    return;
  }
  float* halves[2] = {scratch.rows.data(), scratch.rows.data() + scratch.oddOffset};
  const float* const* in = inRows;
  size_t side = first % 2;
  const size_t last = shape.layers.size() - 1;
  bool fused = false;
  for (size_t l = first; l < last; ++l) {
    const BatchLayer& layer = shape.layers[l];
    float* base = halves[side];
    if (fusedLayer(shape, l)) {
      fusedLastLayers(kernels, shape, weights, l, in, scratch, base, out, lanes);
      fused = true;
      break;
    }
    for (int32_t j = 0; j < layer.neurons; ++j)
      scratch.out[static_cast<size_t>(j)] = base + static_cast<size_t>(j) * blockSamples;
    kernels.dense(in, layer.inputs, weights + layer.weightOffset, layer.neurons, scratch.out.data());
    activateLanes(kernels, layer.activation, base, static_cast<size_t>(layer.neurons), lanes);
    for (int32_t j = 0; j < layer.neurons; ++j)
      scratch.in[static_cast<size_t>(j)] = scratch.out[static_cast<size_t>(j)];
    in = scratch.in.data();
    side ^= 1;
  }
  // The output neuron's row is out itself.
  const BatchLayer& layer = shape.layers[last];
  if (!fused) {
    float* const outRow[1] = {out};
    kernels.dense(in, layer.inputs, weights + layer.weightOffset, 1, outRow);
  }
  if (output == OutputActivation::applied) activateRows(kernels, layer.activation, out, blockSamples);
}

void propagateInputBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights,
                         const InputBlock& inputs, BlockScratch& scratch, float* outputs) {
  for (size_t b = 0; b < inputs.blocks; ++b) {
    for (int32_t k = 0; k < inputs.inputs; ++k) scratch.first[static_cast<size_t>(k)] = inputRow(inputs, b, k);
    propagateBlock(kernels, shape, weights, 0, scratch.first.data(), scratch, outputs + b * blockSamples,
                   OutputActivation::applied, std::min(blockSamples, inputs.samples - b * blockSamples));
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
