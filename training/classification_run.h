#pragma once
// Mode "r" as a library: one list, one complete network, one output per Sample.
// runClassification runs the steps in the command line's order and tells each
// to the observer; nothing here prints.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.h"
#include "data/sample_store.h"
#include "net/class_statistics.h"
#include "net/network.h"
#include "platform/error.h"
#include "training/events.h"

struct ClassificationRun {
  float TH = 0.5f;
  int32_t normalization = 0;  // per-vector methods 4 and 5 apply while the list loads
  int32_t vector_length = 0;
  SampleStore samples;  // every Sample the set refers to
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

// What a classification run tells, in order: LoadingData, the list loaded (its
// Samples and their values per vector), InputLayerNarrower when it applies, and
// the network loaded.
struct ClassificationListLoaded {
  int32_t samples;
  int32_t length;
};
struct ClassificationNetworkLoaded {
  std::string path;
};
using ClassificationEvent =
    std::variant<LoadingData, ClassificationListLoaded, InputLayerNarrower, ClassificationNetworkLoaded>;
struct ClassificationObserver {
  std::function<void(const ClassificationEvent&)> event;  // may be empty
};

// A list on disk and the network file to classify it with.
struct ClassificationSource {
  std::string listPath;
  std::string networkPath;
};

struct ClassificationResult {
  std::vector<Classification> verdicts;  // one per entry of run.set, in order
  ConfusionCounts counts;                // the labelled Samples' verdicts
};

// Loads the list, then the network, and classifies every Sample, telling each
// step to observer; run keeps the set and the network. Error: those of the
// loading steps above (nothing after it ran); std::bad_alloc as classifySamples
// throws it.
Result<ClassificationResult> runClassification(ClassificationRun& run, const ClassificationSource& source,
                                               const ClassificationObserver& observer);
