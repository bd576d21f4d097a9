#include "net/network.h"

#include <algorithm>
#include <new>

#include "platform/memory.h"

Layer makeLayer(int32_t n) {
  Layer layer;
  layer.neuronCount = n;
  return layer;
}

void connectLayers(Network& network, const float* shifts, const float* scales, int32_t inputActivation,
                   int32_t otherActivation) {
  std::vector<Layer>& layers = network.layers;
  if (layers.empty()) return;

  Layer& input = layers[0];
  input.name = "input layer";
  input.activation = inputActivation;
  input.inputs = 0;
  input.weightOffset = 0;
  const size_t inputs = static_cast<size_t>(neuronsOf(input));
  network.shifts.assign(shifts, shifts + inputs);
  network.scales.assign(scales, scales + inputs);

  // The weight count is summed in 64 bits: sizes read from a file can ask for
  // more links than memory holds, which must end as an allocation failure.
  uint64_t total = 0;
  const size_t last = layers.size() - 1;
  for (size_t l = 1; l < layers.size(); ++l) {
    Layer& layer = layers[l];
    layer.name = (l == last) ? "output layer" : "hidden layer " + std::to_string(l);
    layer.activation = otherActivation;
    const uint64_t previous = static_cast<uint64_t>(neuronsOf(layers[l - 1]));
    layer.inputs = static_cast<int32_t>(previous);
    layer.weightOffset = static_cast<size_t>(total);
    uint64_t rows = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(neuronsOf(layer)), previous + 1, &rows) ||
        __builtin_add_overflow(total, rows, &total)) {
      throw std::bad_alloc();
    }
  }
  if (total > network.weights.max_size()) throw std::bad_alloc();
  requireMemory(memoryProduct(total, sizeof(float)));
  network.weights.assign(static_cast<size_t>(total), 0.0f);
}

const Layer* getLayer(const Network& network, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= network.layers.size()) {
    return nullptr;
  }
  return &network.layers[static_cast<size_t>(index)];
}
