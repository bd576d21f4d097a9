#include "net/normalize_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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
    scale = s.scale;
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

namespace {

// Doubles carried through a chain of float vectors, bit for bit (the chain only
// moves the bytes).
double wideAt(const std::vector<float>& values, size_t i) {
  double x;
  std::memcpy(&x, values.data() + 2 * i, sizeof x);
  return x;
}
void setWideAt(std::vector<float>& values, size_t i, double x) { std::memcpy(values.data() + 2 * i, &x, sizeof x); }

// wideStandardDeviation of each listed component, its sums run through chain in
// slot order as one process runs them.
std::vector<double> wideStandardDeviationsInShares(const DataSet& set, size_t first, size_t end, int32_t n,
                                                   const std::vector<size_t>& components, const SlotChain& chain) {
  const size_t w = components.size();
  std::vector<float> sums(2 * w, 0.0f);
  for (size_t k = 0; k < w; ++k) setWideAt(sums, k, 0.0);
  chain(sums, [&](std::vector<float>& running) {
    for (size_t slot = first; slot < end; ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      for (size_t k = 0; k < w; ++k) {
        setWideAt(running, k, wideAt(running, k) + static_cast<double>(sample->data[components[k]]));
      }
    }
  });
  std::vector<double> mean(w);
  for (size_t k = 0; k < w; ++k) mean[k] = wideAt(sums, k) / n;
  std::vector<float> squares(2 * w, 0.0f);
  for (size_t k = 0; k < w; ++k) setWideAt(squares, k, 0.0);
  chain(squares, [&](std::vector<float>& running) {
    for (size_t slot = first; slot < end; ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      for (size_t k = 0; k < w; ++k) {
        const double deviation = static_cast<double>(sample->data[components[k]]) - mean[k];
        setWideAt(running, k, wideAt(running, k) + deviation * deviation);
      }
    }
  });
  std::vector<double> sd(w);
  for (size_t k = 0; k < w; ++k) sd[k] = std::sqrt(wideAt(squares, k) / (n - 1));
  return sd;
}

}  // namespace

void normalizeDataSetInShares(const DataSet& set, size_t first, size_t end, int32_t vector_length,
                              int32_t normalizationType, Network& network, const SlotChain& chain) {
  if (network.layers.empty()) return;
  int32_t n = 0;
  for (const Sample* sample : set.entries) n += sample != nullptr;
  if (n == 0) return;
  const int32_t count = coefficientCount(network, vector_length, normalizationType);
  const size_t c = static_cast<size_t>(std::max(count, 0));

  // First pass: whether a Sample was seen, then per input its min, max, sum and
  // whether every value was finite, each component's chain as
  // componentStatistics runs it.
  std::vector<float> bounds(1 + 4 * c, 0.0f);
  std::fill(bounds.begin() + static_cast<std::ptrdiff_t>(1 + 3 * c), bounds.end(), 1.0f);
  chain(bounds, [&](std::vector<float>& running) {
    float* min = running.data() + 1;
    float* max = min + c;
    float* sum = max + c;
    float* finite = sum + c;
    for (size_t slot = first; slot < end; ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      if (running[0] == 0.0f) {
        for (size_t d = 0; d < c; ++d) min[d] = max[d] = sample->data[d];
        running[0] = 1.0f;
      }
      for (size_t d = 0; d < c; ++d) {
        const float x = sample->data[d];
        if (!std::isfinite(x)) finite[d] = 0.0f;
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
  std::vector<ComponentStatistics> statistics(c);
  std::vector<size_t> overflowed;
  for (size_t d = 0; d < c; ++d) {
    ComponentStatistics& s = statistics[d];
    s.min = bounds[1 + d];
    s.max = bounds[1 + c + d];
    if (n > 1) {
      const float variance = squares[d] / static_cast<float>(n - 1);
      s.sd = std::sqrt(variance);
    }
    if (s.sd != 0.0f) s.scale = 1.0f / s.sd;
    // As componentStatistics: every process holds the same final figures, so all
    // of them take this branch together.
    if (bounds[1 + 3 * c + d] != 0.0f && n > 1 && !std::isfinite(s.sd)) overflowed.push_back(d);
  }
  if (!overflowed.empty()) {
    const std::vector<double> sd = wideStandardDeviationsInShares(set, first, end, n, overflowed, chain);
    for (size_t k = 0; k < overflowed.size(); ++k) {
      ComponentStatistics& s = statistics[overflowed[k]];
      s.sd = static_cast<float>(sd[k]);
      s.scale = static_cast<float>(1.0 / sd[k]);
    }
  }
  for (size_t d = 0; d < c; ++d) setCoefficient(network, static_cast<int32_t>(d), normalizationType, statistics[d]);
}
