/*
 * Computes a network's outputs for one input vector. Scaled inputs go into one half of the
 * caller's scratch space; each later layer reads one half and writes the other, and the halves
 * then trade places. The weights are read in one forward sweep, which relies on the rows being
 * packed in layer order, as connectLayers lays them out.
 */
#include "net/propagate.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

size_t neuronCount(const Layer& layer) { return static_cast<size_t>(neuronsOf(layer)); }

}  // namespace

size_t propagateWorkSize(const Network& network) {
  size_t widest = 0;
  for (const Layer& layer : network.layers) widest = std::max(widest, neuronCount(layer));
  return 2 * widest;
}

void propagate(const Network& network, const float* input, float* output, float* work) {
  const std::vector<Layer>& layers = network.layers;
  const size_t width = propagateWorkSize(network) / 2;
  // The outputs of one layer and of the next, swapped after every layer.
  float* current = work;
  // Each half fits the widest layer: sizes 3, 5, 1 need 10 floats, with next at work + 5.
  float* next = work + width;

  const Layer& first = layers[0];
  const size_t inputs = neuronCount(first);
  const float* shifts = network.shifts.data();
  const float* scales = network.scales.data();
  for (size_t i = 0; i < inputs; ++i) {
    const float shifted = shifts[i] + input[i];
    float y = shifted * scales[i];
    if (isSigmoid(first.activation)) y = sigmoid(y);
    current[i] = y;
  }

  const float* w = network.weights.data();
  for (size_t l = 1; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    const size_t count = neuronCount(layer);
    const size_t links = static_cast<size_t>(layer.inputs);
    const bool squash = isSigmoid(layer.activation);
    for (size_t j = 0; j < count; ++j) {
      float sum = 0.0f;
      sum = sum + w[0];  // the bias link carries 1.0
      for (size_t k = 0; k < links; ++k) {
        // Float addition is not associative, so summing in another order could change the last
        // bits.
        const float product = w[k + 1] * current[k];
        sum = sum + product;
      }
      w += links + 1;
      next[j] = squash ? sigmoid(sum) : sum;
    }
    std::swap(current, next);
  }
  // Every weight is consumed once, in link order.
  assert(w == network.weights.data() + network.weights.size());

  const size_t outputs = neuronCount(layers.back());
  // The swap after the last layer left its outputs in current.
  for (size_t j = 0; j < outputs; ++j) output[j] = current[j];
}
