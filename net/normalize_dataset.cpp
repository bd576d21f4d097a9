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
  float scale = 0.0f;  // 1 / sd, or 0 when sd is 0
};

// The same statistics in double, for a component of finite values whose float
// sums overflowed: a square beyond 3.4e38 (deviations from about 1.8e19) or a
// sum of values near the largest float. Nothing in double can overflow there.
double wideStandardDeviation(const std::vector<Sample*>& entries, int32_t n, int32_t d) {
  double sum = 0.0;
  for (const Sample* sample : entries) {
    if (sample != nullptr) sum += static_cast<double>(sample->data[d]);
  }
  const double mean = sum / n;
  double ss = 0.0;
  for (const Sample* sample : entries) {
    if (sample == nullptr) continue;
    const double deviation = static_cast<double>(sample->data[d]) - mean;
    ss += deviation * deviation;
  }
  return std::sqrt(ss / (n - 1));
}

// Statistics of component d over the non-empty slots, first of which is first.
ComponentStatistics componentStatistics(const std::vector<Sample*>& entries, const Sample& first, int32_t n,
                                        int32_t d) {
  ComponentStatistics s;
  s.min = s.max = first.data[d];
  float sum = 0.0f;
  bool finite = true;
  for (const Sample* sample : entries) {
    if (sample == nullptr) continue;
    const float x = sample->data[d];
    finite = finite && std::isfinite(x);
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
  if (s.sd != 0.0f) s.scale = 1.0f / s.sd;
  // Float sums that overflowed on finite values would give a scale of 0 (every
  // input the same): the double figures give the scale instead. NaN or infinite
  // values keep the float figures they give.
  if (finite && n > 1 && !std::isfinite(s.sd)) {
    const double sd = wideStandardDeviation(entries, n, d);
    s.sd = static_cast<float>(sd);
    s.scale = static_cast<float>(1.0 / sd);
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
      scale = s.scale;
    }
  }
}
