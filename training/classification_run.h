#pragma once
// Mode "r" as a library: one list, one complete network, one output per Sample.
// The command line prints between the steps; nothing here prints.
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "net/class_statistics.h"
#include "net/network.h"
#include "platform/error.h"

struct ClassificationRun {
  float TH = 0.5f;
  int32_t normalization = 0;  // per-vector methods 4 and 5 apply while the list loads
  int32_t vector_length = 0;
  DataSet set;
  Network network;
};

// Loads the list at path with the labels its lines give. Errors: ListNotOpened
// (path, errnoValue), a bad vector (loadClassList), ListEmpty (path).
[[nodiscard]] MaybeError loadClassificationList(ClassificationRun& run, const std::string& path);

// Loads the network at path, which must be complete (random weights would
// classify at random), and compares it with the data. Errors: NetworkNotLoaded
// (path; errnoValue when the file could not be read), NetworkWithoutWeights
// (path), InputLayerWider (checkInputWidth);
// narrower is set when the network takes fewer values than the vectors have.
[[nodiscard]] MaybeError loadClassificationNetwork(ClassificationRun& run, const std::string& path, bool& narrower);

// One Sample's verdict.
struct Classification {
  float output = 0.0f;
  int32_t decided = 2;  // decideClass(output, TH)
};

// Returns the verdict for every entry of the set, in order, and tallies the labelled ones into counts; throws
// std::bad_alloc, before allocating, when its propagation buffer exceeds what the process can get.
std::vector<Classification> classifySamples(const ClassificationRun& run, ConfusionCounts& counts);
