#pragma once
// Mode "r" as a library: one list, one complete network, one output per Sample.
// runClassification runs the steps in the command line's order and tells each
// to the observer; nothing here prints.
#include <cstddef>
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
  const Sample* sample = nullptr;  // its name and label; held by the run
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
struct ClassificationList {
  std::string listPath;
  std::string networkPath;
};

// Rows of floats a front end holds (rows x length, row after row, unlabelled),
// the complete network to classify them with, and the front end's array of rows
// floats where their outputs go (row r's verdict is decideClass(outputs[r], TH)).
// No Sample is made: each row is normalized for methods 4 and 5 and propagated
// as a list's vector would be. Rows are shared among up to `threads` threads (0:
// every hardware thread), which changes no output.
struct ClassificationRows {
  const float* values = nullptr;
  size_t rows = 0;
  int32_t length = 0;
  Network network;
  float* outputs = nullptr;
  int threads = 1;
};

using ClassificationSource = std::variant<ClassificationList, ClassificationRows>;

struct ClassificationResult {
  std::vector<Classification> verdicts;  // one per Sample of the list, in order (rows: empty, see outputs)
  ConfusionCounts counts;                // the labelled Samples' verdicts (rows have no labels)
};

// Loads the list, then the network, and classifies every Sample, telling each
// step to observer; run keeps the set and the network. From rows: the rows'
// count and length are told as a list's, then InputLayerNarrower when it
// applies, and the outputs go to the source's array; run keeps the network and
// no set. Error: those of the loading steps
// above (nothing after it ran), NetworkWithoutWeights (path "") for rows with an
// incomplete network, InputLayerWider for rows; std::bad_alloc as
// classifySamples throws it.
Result<ClassificationResult> runClassification(ClassificationRun& run, const ClassificationSource& source,
                                               const ClassificationObserver& observer);
