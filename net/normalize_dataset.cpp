#include "net/normalize_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "data/normalization.h"

namespace {

struct ComponentStatistics {
  float min = 0.0f;
  float max = 0.0f;
  float sd = 0.0f;
};

// Statistics of component d over the non-empty slots, first of which is first.
ComponentStatistics componentStatistics(const std::vector<Sample*>& entries, const Sample& first, int32_t n,
                                        int32_t d) {
  ComponentStatistics s;
  s.min = s.max = first.data[d];
  float sum = 0.0f;
  for (const Sample* sample : entries) {
    if (sample == nullptr) continue;
    const float x = sample->data[d];
    sum = sum + x;
    if (x > s.max) s.max = x;  // a NaN never replaces either bound
    if (x < s.min) s.min = x;
  }
  const float mean = sum / static_cast<float>(n);

  float ss = 0.0f;
  for (const Sample* sample : entries) {
    if (sample == nullptr) continue;
    const float deviation = sample->data[d] - mean;
    ss = ss + deviation * deviation;
  }
  // One sample has no spread to divide by n - 1 = 0; 0 keeps the scale as it was.
  if (n > 1) {
    const float variance = ss / static_cast<float>(n - 1);
    s.sd = std::sqrt(variance);
  }
  return s;
}

}  // namespace

void normalizeDataSet(const DataSet& set, int32_t vector_length, int32_t normalizationType, Network& network) {
  if (network.layers.empty()) return;
  int32_t n = 0;
  const Sample* first = nullptr;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;
    if (first == nullptr) first = sample;
    ++n;
  }
  if (first == nullptr) return;

  Layer& input = network.layers[0];
  const size_t links = std::min(network.shifts.size(), network.scales.size());
  const int32_t count =
      static_cast<int32_t>(std::min<int64_t>({input.neuronCount, vector_length, static_cast<int64_t>(links)}));
  input.activation = (normalizationType == normalizationSigmoidal) ? 1 : 0;

  for (int32_t i = 0; i < count; ++i) {
    const ComponentStatistics s = componentStatistics(set.entries, *first, n, i);
    network.shifts[static_cast<size_t>(i)] = -s.min;
    float& scale = network.scales[static_cast<size_t>(i)];
    if (normalizationType == normalizationMinMax) {
      const float range = s.max - s.min;
      if (range != 0.0f) scale = 1.0f / range;
    } else if (s.sd != 0.0f) {
      scale = 1.0f / s.sd;
    }
  }
}
