#include "net/normalize_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "data/normalization.h"

namespace {

struct ComponentStatistics {
  float min = 0.0f;
  float max = 0.0f;
  float sd = 0.0f;
  float scale = 0.0f;  // 1 / sd, or 0 when sd is 0
};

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
  // One process holds every slot: its chain just runs the step.
  const SlotChain alone = [](std::vector<float>& values, const std::function<void(std::vector<float>&)>& step) {
    step(values);
  };
  normalizeDataSetInShares(set, 0, set.entries.size(), vector_length, normalizationType, network, alone);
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

// The standard deviations in double of the listed components, for finite values
// whose float sums overflowed (a square beyond 3.4e38, deviations from about
// 1.8e19, or a sum near the largest float): nothing in double overflows there.
// The sums run through chain in slot order.
std::vector<double> wideStandardDeviations(const DataSet& set, size_t first, size_t end, int32_t n,
                                           const std::vector<size_t>& components, const SlotChain& chain) {
  const size_t w = components.size();
  std::vector<float> sums(2 * w, 0.0f);  // all bits 0: every double 0.0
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

  // First pass: whether a Sample was seen, then per input its min, max, float
  // sum and whether every value was finite.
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
    // One sample has no spread to divide by n - 1 = 0; 0 keeps the scale as it was.
    if (n > 1) {
      const float variance = squares[d] / static_cast<float>(n - 1);
      s.sd = std::sqrt(variance);
    }
    if (s.sd != 0.0f) s.scale = 1.0f / s.sd;
    // Float sums that overflowed on finite values would give a scale of 0 (every
    // input the same): the double figures give the scale instead; NaN or infinite
    // values keep the float figures. Every process holds the same final figures,
    // so all of them take this branch together.
    if (bounds[1 + 3 * c + d] != 0.0f && n > 1 && !std::isfinite(s.sd)) overflowed.push_back(d);
  }
  if (!overflowed.empty()) {
    const std::vector<double> sd = wideStandardDeviations(set, first, end, n, overflowed, chain);
    for (size_t k = 0; k < overflowed.size(); ++k) {
      ComponentStatistics& s = statistics[overflowed[k]];
      s.sd = static_cast<float>(sd[k]);
      s.scale = static_cast<float>(1.0 / sd[k]);
    }
  }
  for (size_t d = 0; d < c; ++d) setCoefficient(network, static_cast<int32_t>(d), normalizationType, statistics[d]);
}
