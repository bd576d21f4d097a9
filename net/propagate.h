#pragma once
// Forward propagation of one vector through a Network, in float32 exactly in
// link order: input neuron i gives (shift + x[i]) * scale; every other neuron
// sums from 0.0 its bias weight, then weight * value per link in order, rounding
// to float32 after each multiply and each add; sigmoid neurons then apply
// 1 / (1 + expf(-x)) with expf and the quotient rounded to float32.
#include <cstddef>

#include "net/network.h"
#include "net/sigmoid.h"

// Returns the number of floats of scratch space propagate needs for this network.
size_t propagateWorkSize(const Network& network);

// Runs the network on input (at least the input layer's neuron count of values;
// extra ones are ignored) and writes one value per output neuron to output.
// work holds propagateWorkSize(network) floats. Allocates nothing.
void propagate(const Network& network, const float* input, float* output, float* work);
