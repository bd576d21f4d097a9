/*
 * Turns caller-held float rows into Samples of a DataSet, and separately runs a network over such
 * rows without building Samples. The first path copies the rows into the SampleStore, which the
 * set's entries then point into, so the store must outlive the set. The second splits the rows
 * into tasks for a worker pool and writes one output per row.
 */
#include "training/array_data.h"

#include <algorithm>
#include <memory>

#include "data/normalization.h"
#include "net/propagate.h"
#include "platform/worker_pool.h"

MaybeError addRowSamples(DataSet& set, SampleStore& store, const float* values, size_t rows, int32_t length,
                         const int32_t* labels, int32_t label, const std::string& name, int32_t normalization,
                         int32_t& vector_length) {
  if (rows == 0) return std::nullopt;  // as a list without entries: the set stays as it was
  // A vector_length of 0 means no row has fixed it yet. The check comes before anything is stored,
  // so a mismatch leaves set and store untouched.
  if (vector_length != 0 && length != vector_length) {
    Error error = errorAbout(ErrorKind::ArrayWidthDiffers, name);
    error.found = length;
    error.wanted = vector_length;
    return error;
  }
  vector_length = length;
  const size_t width = static_cast<size_t>(length);
  // Each Sample's data points into this block, so the block must not be resized afterwards.
  std::vector<float>& block = store.values.emplace_back(values, values + rows * width);
  const size_t firstNew = set.entries.size();
  for (size_t r = 0; r < rows; ++r) {
    float* row = block.data() + r * width;
    normalizeVectorAtLoad(row, length, normalization);
    Sample& sample = store.samples.emplace_back();
    sample.data = row;
    sample.length = length;
    sample.name = name + "_" + std::to_string(r);
    sample.label = labels != nullptr ? labels[r] : label;
    set.entries.push_back(&sample);
  }
  // Labels in order of first appearance, then each label's new entries in order.
  for (size_t e = firstNew; e < set.entries.size(); ++e) {
    const int32_t entryLabel = set.entries[e]->label;
    if (std::find(set.labels.begin(), set.labels.end(), entryLabel) == set.labels.end()) {
      set.labels.push_back(entryLabel);
    }
  }
  while (set.classIndex.size() < set.labels.size()) set.classIndex.emplace_back();
  // Starting at firstNew keeps earlier entries from being indexed twice. In an empty set, rows
  // labelled 2, 1, 2 give labels {2, 1} and classIndex {{0, 2}, {1}}.
  for (size_t k = 0; k < set.labels.size(); ++k) {
    for (size_t e = firstNew; e < set.entries.size(); ++e) {
      if (set.entries[e]->label == set.labels[k]) set.classIndex[k].push_back(static_cast<int32_t>(e));
    }
  }
  return std::nullopt;
}

namespace {

// Rows per task: enough that a task outweighs handing it out.
constexpr size_t rowsPerTask = 256;

// Classifies rows [first, last) with its own scratch.
void classifyRange(const Network& network, const float* values, size_t first, size_t last, int32_t length,
                   int32_t normalization, float* outputs) {
  std::vector<float> work(propagateWorkSize(network));
  // Normalizing works in place and the caller's values are const, so these two methods need a
  // copy; otherwise the row is read where it lies.
  const bool normalizes = normalization == normalizationEnergy || normalization == normalizationRange;
  std::vector<float> row(normalizes ? static_cast<size_t>(length) : 0);
  const size_t width = static_cast<size_t>(length);
  for (size_t r = first; r < last; ++r) {
    const float* input = values + r * width;
    if (normalizes) {
      std::copy(input, input + width, row.begin());
      normalizeVectorAtLoad(row.data(), length, normalization);
      input = row.data();
    }
    propagate(network, input, outputs + r, work.data());
  }
}

}  // namespace

void classifyRows(const Network& network, const float* values, size_t rows, int32_t length, int32_t normalization,
                  float* outputs, int threads) {
  // Rounded up: 600 rows make 3 tasks, the last covering rows 512 to 599. No rows make no tasks,
  // and the direct path below then does nothing.
  const size_t tasks = (rows + rowsPerTask - 1) / rowsPerTask;
  const int wanted = threads > 0 ? threads : hardwareThreads();
  const int used = static_cast<int>(std::min<size_t>(tasks, static_cast<size_t>(std::max(wanted, 1))));
  if (used <= 1) {
    classifyRange(network, values, 0, rows, length, normalization, outputs);
    return;
  }
  WorkerPool pool(used);
  // Tasks write disjoint parts of outputs and own their scratch buffers, so they need no lock.
  pool.run(tasks, [&](size_t task, int) {
    const size_t first = task * rowsPerTask;
    classifyRange(network, values, first, std::min(rows, first + rowsPerTask), length, normalization, outputs);
  });
}
