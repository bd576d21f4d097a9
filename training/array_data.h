#pragma once
// Data a front end holds in arrays rather than in list files: Samples made from
// rows of floats, added to a set as a list's Samples are, and a network's outputs
// for rows, as mode "r" computes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/sample_store.h"
#include "net/network.h"
#include "platform/error.h"

// Appends `rows` Samples to set in row order, as loadClassList appends a list's:
// row r is values[r * length ... (r + 1) * length - 1], copied into store and then
// normalized for the load-time methods (4 and 5, data/normalization.h); it is
// named name + "_" + r and labelled labels[r], or label for every row when labels
// is nullptr; labels and classIndex grow as for a list. The first row of the run
// fixes vector_length. Error ArrayWidthDiffers (path: name, found: length,
// wanted: vector_length) for a length other than vector_length (nothing added).
[[nodiscard]] MaybeError addRowSamples(DataSet& set, SampleStore& store, const float* values, size_t rows,
                                       int32_t length, const int32_t* labels, int32_t label, const std::string& name,
                                       int32_t normalization, int32_t& vector_length);

// Writes the output of network for each row of values (rows x length, row after
// row) to outputs[0 ... rows - 1], as mode "r" computes it for a Sample of those
// values: the row normalized for methods 4 and 5, then propagate. Rows are shared
// among up to `threads` threads (0: every hardware thread), which changes no
// output. The network must be complete, with at most length inputs.
void classifyRows(const Network& network, const float* values, size_t rows, int32_t length, int32_t normalization,
                  float* outputs, int threads);
