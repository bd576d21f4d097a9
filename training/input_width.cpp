#include "training/input_width.h"

MaybeError checkInputWidth(const Network& network, int32_t dimension, bool& narrower) {
  const int32_t inputs = network.layers.front().neuronCount;
  narrower = inputs < dimension;
  if (inputs > dimension) return errorf(" input layer neurons %d are more than data dimension %d", inputs, dimension);
  return std::nullopt;
}
