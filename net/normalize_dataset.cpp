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

// How many inputs get coefficients, and the input layer's activation.
int32_t coefficientCount(Network& network, int32_t vector_length, int32_t normalizationType) {
  Layer& input = network.layers[0];
  const size_t links = std::min(network.shifts.size(), network.scales.size());
  input.activation = (normalizationType == normalizationSigmoidal) ? 1 : 0;
  return static_cast<int32_t>(std::min<int64_t>({input.neuronCount, vector_length, static_cast<int64_t>(links)}));
}

void setCoefficient(Network& network, int32_t i, int32_t normalizationType, const ComponentStatistics& s) {
  network.shifts[static_cast<size_t>(i)] = -s.min;
  float& scale = network.scales[static_cast<size_t>(i)];
  if (normalizationType == normalizationMinMax) {
    const float range = s.max - s.min;
    if (range != 0.0f) scale = 1.0f / range;
  } else if (s.sd != 0.0f) {
    scale = 1.0f / s.sd;
  }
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

  const int32_t count = coefficientCount(network, vector_length, normalizationType);
  for (int32_t i = 0; i < count; ++i) {
    setCoefficient(network, i, normalizationType, componentStatistics(set.entries, *first, n, i));
  }
}

void normalizeDataSetInShares(const DataSet& set, size_t first, size_t end, int32_t vector_length,
                              int32_t normalizationType, Network& network, const SlotChain& chain) {
  if (network.layers.empty()) return;
  int32_t n = 0;
  for (const Sample* sample : set.entries) n += sample != nullptr;
  if (n == 0) return;
  const int32_t count = coefficientCount(network, vector_length, normalizationType);
  const size_t c = static_cast<size_t>(std::max(count, 0));

  // First pass: whether a Sample was seen, then per input its min, max and sum,
  // each component's chain as componentStatistics runs it.
  std::vector<float> bounds(1 + 3 * c, 0.0f);
  chain(bounds, [&](std::vector<float>& running) {
    float* min = running.data() + 1;
    float* max = min + c;
    float* sum = max + c;
    for (size_t slot = first; slot < end; ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      if (running[0] == 0.0f) {
        for (size_t d = 0; d < c; ++d) min[d] = max[d] = sample->data[d];
        running[0] = 1.0f;
      }
      for (size_t d = 0; d < c; ++d) {
        const float x = sample->data[d];
        sum[d] = sum[d] + x;
        if (x > max[d]) max[d] = x;  // a NaN never replaces either bound
        if (x < min[d]) min[d] = x;
      }
    }
  });
  std::vector<float> mean(c);
  for (size_t d = 0; d < c; ++d) mean[d] = bounds[1 + 2 * c + d] / static_cast<float>(n);

  std::vector<float> squares(c, 0.0f);
  chain(squares, [&](std::vector<float>& ss) {
    for (size_t slot = first; slot < end; ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      for (size_t d = 0; d < c; ++d) {
        const float deviation = sample->data[d] - mean[d];
        ss[d] = ss[d] + deviation * deviation;
      }
    }
  });
  for (size_t d = 0; d < c; ++d) {
    ComponentStatistics s;
    s.min = bounds[1 + d];
    s.max = bounds[1 + c + d];
    if (n > 1) {
      const float variance = squares[d] / static_cast<float>(n - 1);
      s.sd = std::sqrt(variance);
    }
    setCoefficient(network, static_cast<int32_t>(d), normalizationType, s);
  }
}
