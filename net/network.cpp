/*
 * Turns a list of layer sizes into a wired network. connectLayers has networkBytes work out the
 * storage first, then fills the input arrays and gives each later layer its stretch of one flat
 * weight block. The layers must be in the network before that call, since link counts and offsets
 * derive from their sizes.
 */
#include "net/network.h"

#include <algorithm>
#include <new>

#include "platform/memory.h"

Layer makeLayer(int32_t n) {
  Layer layer;
  layer.neuronCount = n;
  return layer;
}

uint64_t networkBytes(const std::vector<Layer>& layers) {
  if (layers.empty()) return 0;
  uint64_t links = 0;
  for (size_t l = 1; l < layers.size(); ++l) {
    const uint64_t previous = static_cast<uint64_t>(neuronsOf(layers[l - 1]));
    // The extra link per neuron is the bias. Sizes 3, 2, 1 give 2 * 4 + 1 * 3 = 11 weights, so 44
    // bytes, plus 3 * 8 = 24 for the inputs: 68 in all.
    links = memorySum(links, memoryProduct(static_cast<uint64_t>(neuronsOf(layers[l])), previous + 1));
  }
  const uint64_t inputs = static_cast<uint64_t>(neuronsOf(layers[0]));
  return memorySum(memoryProduct(links, sizeof(float)), memoryProduct(inputs, 2 * sizeof(float)));
}

void connectLayers(Network& network, const float* shifts, const float* scales, int32_t inputActivation,
                   int32_t otherActivation) {
  std::vector<Layer>& layers = network.layers;
  if (layers.empty()) return;
  // Sizes read from a file or given by a caller can ask for more than memory
  // holds: that ends as an allocation failure before anything is allocated.
  requireMemory(networkBytes(layers));

  Layer& input = layers[0];
  input.name = "input layer";
  input.activation = inputActivation;
  input.inputs = 0;
  input.weightOffset = 0;
  const size_t inputs = static_cast<size_t>(neuronsOf(input));
  if (shifts != nullptr) {
    network.shifts.assign(shifts, shifts + inputs);
  } else {
    network.shifts.assign(inputs, 0.0f);
  }
  if (scales != nullptr) {
    network.scales.assign(scales, scales + inputs);
  } else {
    network.scales.assign(inputs, 1.0f);
  }

  uint64_t total = 0;
  const size_t last = layers.size() - 1;
  for (size_t l = 1; l < layers.size(); ++l) {
    Layer& layer = layers[l];
    layer.name = (l == last) ? "output layer" : "hidden layer " + std::to_string(l);
    layer.activation = otherActivation;
    const uint64_t previous = static_cast<uint64_t>(neuronsOf(layers[l - 1]));
    layer.inputs = static_cast<int32_t>(previous);
    // Each layer starts where the one before ended: sizes 3, 2, 1 give offsets 0 and 8 and a total
    // of 11.
    layer.weightOffset = static_cast<size_t>(total);
    total += static_cast<uint64_t>(neuronsOf(layer)) * (previous + 1);  // summed without overflow above
  }
  // Past max_size, assign would throw std::length_error instead of the std::bad_alloc that callers
  // are told to expect.
  if (total > network.weights.max_size()) throw std::bad_alloc();
  network.weights.assign(static_cast<size_t>(total), 0.0f);
}

const Layer* getLayer(const Network& network, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= network.layers.size()) {
    return nullptr;
  }
  return &network.layers[static_cast<size_t>(index)];
}
