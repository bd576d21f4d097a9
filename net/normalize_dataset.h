#pragma once
// Input coefficients from training-set statistics: each input neuron's shift and
// scale and the input layer's activation code. Sample values are never changed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// Carries running values through the processes that hold the contiguous shares
// of a set's slots, in slot order: the first starts from values as given, each
// runs step over its own share on what the one before handed on, and every
// process ends with the last one's values.
using SlotChain = std::function<void(std::vector<float>& values, const std::function<void(std::vector<float>&)>& step)>;

// normalizeDataSet for a process that holds only the slots [first, end) of set
// (the other slots may lack their values): every sum and bound runs through
// chain in slot order, so the coefficients equal normalizeDataSet's bit for bit.
void normalizeDataSetInShares(const DataSet& set, size_t first, size_t end, int32_t vector_length,
                              int32_t normalizationType, Network& network, const SlotChain& chain);
