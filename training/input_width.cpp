/*
 * With 5 values per vector, 4 inputs set narrower, 5 pass and 6 give the error InputLayerWider.
 */
#include "training/input_width.h"

MaybeError checkInputWidth(const Network& network, int32_t dimension, bool& narrower) {
  const int32_t inputs = network.layers.front().neuronCount;
  narrower = inputs < dimension;
  if (inputs > dimension) {
    Error error;
    error.kind = ErrorKind::InputLayerWider;
    error.found = inputs;
    error.wanted = dimension;
    return error;
  }
  return std::nullopt;
}
