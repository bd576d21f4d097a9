#pragma once
// What a front end asks of a training run and what it gets back: a plain
// request value and a plain result, the two ends of runTraining
// (training/orchestration.h). The run's working state stays in training/.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "genetic/operators.h"
#include "net/network.h"
#include "net/normalize_dataset.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "scoring/batch_scoring.h"
#include "training/events.h"
#include "training/training_settings.h"

// The sets a run loaded, as the processes of a job compare them before training.
struct LoadedSets {
  int32_t vectorLength = 0;
  const DataSet* training = nullptr;
  const DataSet* validation = nullptr;
  const DataSet* test = nullptr;
  bool carveValidation = false;  // the list opened but gave no Samples: carved from the training set
  bool carveTest = false;
};

// How the processes of a cluster job keep one run in step: every process runs
// every step on the same data and the same draws, scores its share of each set
// (the relay), and takes what only the first process may know (the files it
// reads, a key pressed) from it. The default is one process alone: every hook
// empty, which runTraining reads as the identity.
struct TrainingPeers {
  TallyRelay relay;
  std::function<void(bool&)> shareFlag;        // the first process's value, to every process
  std::function<void(Network&)> shareNetwork;  // likewise, a network of the run's layout
  SlotChain chain;                             // running values through the shares, in slot order
  bool first = true;                           // the process that reads and writes the files
  // The error every process ends with when any has one (each process calls it after every step that can fail).
  std::function<MaybeError(const MaybeError&)> agreeOnError;
  // An error when a process loaded other data, or reads another network file, than the first.
  std::function<MaybeError(const LoadedSets&)> agreeOnData;
  std::function<MaybeError(const std::string&)> agreeOnNetworkFile;
};

struct Checkpoint;

// Checkpoints (training/checkpoint.h): when a run writes one, and the one it
// goes on from. None by default: a run of mode "t" never writes or reads one.
struct CheckpointPlan {
  std::string path;   // the file; empty: none written
  int32_t every = 0;  // also after the epoch step of every N-th epoch (0: only when a stop request ends the epochs)
  bool keep = false;  // the state as the epochs ended comes back in TrainingResult::checkpoint
  // The checkpoint to go on from (checked against the settings before any file
  // is read, against the data and network once they are loaded); none: a fresh run.
  std::shared_ptr<const Checkpoint> resume;
  std::string resumePath;  // its name, for the messages
};

// A training run as a front end asks for it, its settings grouped: add a new
// group of settings as a field of its own.
struct TrainingRequest {
  TrainingSettings settings;  // breeding and its operators, fitness, the stop rule, the epochs
  ScorerSettings scoring;     // threads and cache: nothing printed or written depends on them
  TrainingOutputs outputs;    // the files a run in files writes of itself
  TrainingPeers peers;        // a cluster job's processes; one process alone by default
  // The seed policy. The run's one generator starts at firstSeed (the set
  // carving draws from it), as the program entry seeds it from the calendar
  // clock; seedClock reseeds it for drawn weights and for the population: the
  // calendar clock, or a fixed seed.
  uint32_t firstSeed = 0;
  std::function<uint32_t()> seedClock = calendarSeconds;
  // The millisecond ticks the training time is measured with (tests give a fixed one).
  std::function<int64_t()> ticks = tickMilliseconds;
  // Score one Organism and one Sample at a time (applyOrganism, then
  // evaluateNetwork), as the reference the fast path is measured against.
  bool plainScoring = false;
  CheckpointPlan checkpoint;
};

// How the epochs ended: the count ran out, the stop rule, or a stop request.
enum class EpochsEnd { count, stopRule, stopRequested };

// The rows of the training data (class 1's rows or list lines first, then
// class 2's, as loaded) that each set holds, in slot order; a validation or test
// set has rows only when it was carved from the training data.
struct SetRows {
  std::vector<int64_t> training;
  std::optional<std::vector<int64_t>> validation;
  std::optional<std::vector<int64_t>> test;
};

struct TrainingResult {
  bool saved = true;                   // the final network file was written (always true for memory)
  bool lostBest = false;               // a save of the best network's file failed
  std::optional<Network> network;      // memory: the final network, reloaded
  std::optional<Network> bestNetwork;  // memory: the best validation pass's, when there was one
  EpochsEnd ended = EpochsEnd::count;
  int64_t milliseconds = 0;       // the training time
  std::vector<SetCarved> carved;  // each carve, in order (validation, then test)
  SetRows rows;
  GeneticState genetic;      // the counters of operators beyond the tool's
  int32_t baseSize = 0;      // the population's base size at the end (growth changes it)
  std::optional<std::string> checkpoint;  // the checkpoint's bytes as the epochs ended (checkpoint.keep)
  int32_t epochsDone = 0;                 // epochs whose epoch step ran, those of a resumed checkpoint included
};
