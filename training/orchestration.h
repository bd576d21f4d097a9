#pragma once
// A whole training run in one call, for every front end: from a source (lists on
// disk, or rows a front end holds in arrays) to a sink (files in the working
// folder, or networks handed back in memory), every event told to the observer.
// The phases run in the command line's order; under a relay (run.peers) every
// step that can fail is agreed among the processes before the next one starts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "net/network.h"
#include "platform/error.h"
#include "training/array_data.h"
#include "training/events.h"
#include "training/request.h"

// Lists on disk: the two class lists, the validation and test lists when given
// (a list that opens and gives no Samples is carved from the training data), and
// the network file to train.
struct ListSource {
  std::string class1Path;
  std::string class2Path;
  std::optional<std::string> validationPath;
  std::optional<std::string> testPath;
  std::string networkPath;
};

// Rows of floats, row after row; labels may be nullptr (then every row takes the
// class its block is for). name: what the front end calls the block, for its
// Samples' names and its errors (nullptr: "class1", "class2", "validation", "test").
struct RowBlock {
  const float* values = nullptr;
  size_t rows = 0;
  int32_t length = 0;
  const int32_t* labels = nullptr;
  const char* name = nullptr;
};

// A validation or test set a front end gives: none, carved from the training data, or rows with their labels.
enum class CheckRowsKind { none, carve, given };
struct CheckRows {
  CheckRowsKind kind = CheckRowsKind::none;
  RowBlock rows;
};

// Arrays: the rows of each class, the validation and test sets, and the network
// to train (drawn weights when it has none). The run copies the rows it keeps.
struct ArraySource {
  RowBlock class1;
  RowBlock class2;
  CheckRows validation;
  CheckRows test;
  Network network;
  // One weight per class row (class 1's, then class 2's) for a weighted training
  // fitness (DataSet::weighted); nullptr: unweighted.
  const float* weights = nullptr;
};

using TrainingSource = std::variant<ListSource, ArraySource>;

// Files in the working folder: the network written back over networkPath, and
// what the request's outputs name ("maxacur.nn", the trace, the set listing); the closing
// reports reload those files.
struct FilesSink {
  std::string networkPath;
};
// Networks in memory: nothing is written (the request's outputs are not), the final
// network and the best validation pass's come back as their files would give them
// back, reported under the names "final" and "best".
struct MemorySink {};

using TrainingSink = std::variant<FilesSink, MemorySink>;


// Runs a whole training run from source to sink as request asks. Error: settings
// no optimizer can run (refusalOf), or the step that could not go on (a list that
// cannot be read, a bad vector, an unusable network, ...; under a relay the one
// every process agreed on); nothing after it ran. After the epochs, when the observer's abandon answers true, nothing is
// saved or reported (the result has no networks).
Result<TrainingResult> runTraining(const TrainingRequest& request, const TrainingSource& source,
                                   const TrainingSink& sink, const TrainingObserver& observer);
