#pragma once
// Input coefficients from training-set statistics: each input neuron's shift and
// scale and the input layer's activation code. Sample values are never changed.
#include <cstdint>

#include "data/dataset.h"
#include "net/network.h"

// Computes per-component statistics over the non-empty slots of set (each Sample
// holds at least vector_length values) and writes, for input neuron i < min(input
// neurons, vector_length): shift -min[i]; scale 1/(max-min) for method 1, 1/sd for
// every other method (the scale keeps its value when the divisor is 0); the input
// layer's activation 1 for method 3, else 0. sd is the sample standard deviation
// in float32, summed in order, taken as 0 when there is only one sample; for a
// component of finite values whose float sums overflow (values from about 1e19)
// it is summed in double instead, so the scale stays that of the data. A set
// without samples changes nothing.
void normalizeDataSet(const DataSet& set, int32_t vector_length, int32_t normalizationType, Network& network);
