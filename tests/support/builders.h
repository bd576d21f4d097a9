#pragma once
// Networks and data sets for tests, built the way the program builds them.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "net/network.h"

// A network of the given sizes, wired by connectLayers: input coefficients
// shifts and scales (0 and 1 for the inputs they leave out), the two activation
// codes, every weight 0, status complete.
inline Network networkOf(const std::vector<int32_t>& sizes, int32_t inputActivation = 0, int32_t otherActivation = 1,
                         std::vector<float> shifts = {}, std::vector<float> scales = {}) {
  Network network;
  for (int32_t n : sizes) network.layers.push_back(makeLayer(n));
  const size_t inputs = static_cast<size_t>(sizes.empty() || sizes[0] < 0 ? 0 : sizes[0]);
  shifts.resize(std::max(inputs, shifts.size()), 0.0f);
  scales.resize(std::max(inputs, scales.size()), 1.0f);
  connectLayers(network, shifts.data(), scales.data(), inputActivation, otherActivation);
  network.status = networkComplete;
  return network;
}

// A data set that owns its Samples. Samples are added in slot order; labels and
// classIndex grow as loading grows them (in order of first appearance).
struct OwnedSet {
  std::deque<std::vector<float>> values;
  std::deque<Sample> samples;
  DataSet set;
};

// Appends a Sample of these values and this label.
inline Sample& addSample(OwnedSet& owned, std::vector<float> values, int32_t label, std::string name = {}) {
  owned.values.push_back(std::move(values));
  owned.samples.push_back(Sample{});
  Sample& sample = owned.samples.back();
  sample.data = owned.values.back().data();
  sample.length = static_cast<int32_t>(owned.values.back().size());
  sample.label = label;
  sample.name = std::move(name);
  DataSet& set = owned.set;
  size_t list = 0;
  while (list < set.labels.size() && set.labels[list] != label) ++list;
  if (list == set.labels.size()) {
    set.labels.push_back(label);
    set.classIndex.emplace_back();
  }
  set.classIndex[list].push_back(static_cast<int32_t>(set.entries.size()));
  set.entries.push_back(&sample);
  return sample;
}

// Appends an empty slot, as a Sample moved to another set leaves one.
inline void addEmptySlot(OwnedSet& owned) { owned.set.entries.push_back(nullptr); }
