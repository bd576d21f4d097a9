#pragma once
// The forward pass over blocks of Samples, and scoring from its outputs. Every
// output equals, bit for bit, what propagate gives for the same Sample.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "kernels/kernels.h"
#include "net/fitness.h"
#include "net/network.h"
#include "platform/aligned_buffer.h"
#include "scoring/input_block.h"

// One layer after the input layer: its links per neuron, neurons, activation
// code, and where its weight rows start in the flat weights.
struct BatchLayer {
  int32_t inputs = 0;
  int32_t neurons = 0;
  int32_t activation = 0;
  size_t weightOffset = 0;
};

// The layers 1 ... L-1 of a network, as block passes walk them.
struct BatchShape {
  std::vector<BatchLayer> layers;
  size_t weightCount = 0;
  int32_t widest = 0;  // most neurons in one of these layers
};

// Returns the shape of network (at least 2 layers, one output neuron).
BatchShape batchShapeOf(const Network& network);

// A last hidden layer wider than this is run fusedRows neurons at a time, each
// group's outputs added into the output neuron's sums at once (in link order,
// as one pass over the layer adds them), so that a block pass holds the rows of
// one group, not of the whole layer.
inline constexpr int32_t fusedRows = 256;

// Working rows of one block pass and their pointers: the rows of the even
// layers (of shape.layers), then those of the odd ones, each part as wide as
// its widest layer (a fused layer as wide as one group), so that a layer
// reads the one before it while it writes.
struct BlockScratch {
  FloatBuffer rows;
  size_t oddOffset = 0;             // where the odd layers' rows start
  std::vector<const float*> first;  // rows feeding the first layer run
  std::vector<const float*> in;
  std::vector<float*> out;
  std::vector<float> groupWeights;  // the output neuron's weights of one fused group
};

// Sizes scratch for shape (and for inputRows of up to `inputs` rows).
void prepareScratch(BlockScratch& scratch, const BatchShape& shape, int32_t inputs);
// Returns the floats of the rows prepareScratch gives scratch for shape.
size_t scratchRowFloats(const BatchShape& shape);

// What propagateBlock leaves in out: the output neuron's values, or its sums
// before its activation (for a caller that activates many blocks at once).
enum class OutputActivation { applied, deferred };

// Runs layers first ... of shape on one block whose rows feeding layer `first`
// are inRows[0 ... layers[first].inputs - 1], and writes the output neuron's
// blockSamples values to out (64-byte aligned). With first == layers.size(),
// inRows[0] is the output, copied as it is whatever `output` says. lanes: the
// Samples the block holds (its first lanes); the values of the others are
// left unspecified.
void propagateBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights, size_t first,
                    const float* const* inRows, BlockScratch& scratch, float* out,
                    OutputActivation output = OutputActivation::applied, size_t lanes = blockSamples);

// Runs every block of inputs through the network given by shape and weights;
// outputs holds inputs.blocks * blockSamples floats (one per Sample in slot order, then padding).
void propagateInputBlock(const BatchKernels& kernels, const BatchShape& shape, const float* weights,
                         const InputBlock& inputs, BlockScratch& scratch, float* outputs);

// Scores the outputs of the Samples of inputs (built from set) exactly as
// evaluateNetwork does: the same tally in slot order and the same tail.
void scoreOutputs(const InputBlock& inputs, const float* outputs, const DataSet& set, float TH, int32_t measure,
                  EvaluationResult& result);

// The block-pass evaluateNetwork: the same result, bit for bit. inputs must
// match network and set (inputBlockMatches); outputs as for propagateInputBlock.
void evaluateNetworkBatch(const BatchKernels& kernels, const Network& network, const InputBlock& inputs,
                          const DataSet& set, float TH, int32_t measure, BlockScratch& scratch, float* outputs,
                          EvaluationResult& result);
