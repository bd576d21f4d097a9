#pragma once
// Mode "t" as a library: a TrainingRun owns its data sets, network and
// population and runs phase by phase. It never prints, exits or reads the
// keyboard: every console message goes to the observer as an event, a stop
// request comes from it, and a step that cannot go on returns its error.
//
// The command line runs, in order: loadCheckLists (long layout only),
// loadTrainingLists, carveSets, loadShareValues, loadTrainingNetwork, normalizeTrainingData,
// buildPopulation, runEpochs, finishEpochs, saveTrainedNetwork, reportTraining.
// A front end with data of its own fills the sets itself and calls
// checkTrainingData and useTrainingNetwork in place of the loading steps.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/dataset.h"
#include "data/sample_store.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/class_statistics.h"
#include "net/network.h"
#include "net/normalize_dataset.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/random.h"
#include "scoring/batch_scoring.h"
#include "training/events.h"
#include "training/stop_rule.h"

// What the command line sets: breeding, scoring, the stop rule and the epochs.
struct TrainingSettings {
  int32_t epochs = 0;  // 0 runs none; a negative count runs until the stop rule or a stop request
  int32_t populationSize = 50;
  int32_t crossoverChance = 2;
  int32_t mutationChance = 1000;
  int32_t normalization = 0;  // method code, data/normalization.h
  int32_t fitness = 0;        // FitnessMeasure code, net/fitness.h
  float TH = 0.5f;
  float errorTolerance = 0.05f;
};

// The files a run writes of itself, in the working folder; an empty name is not written.
struct TrainingOutputs {
  std::string bestNetwork = "maxacur.nn";
  std::string trace = "macurtrace.txt";
  std::string setListing = "dbgsets.txt";
};

// The weights an Organism gives the network, the hashes of its first-layer
// neurons (written by the scorer when it is born), and the last scoring pass
// that saw it alive.
struct OrganismWeights {
  std::vector<float> weights;
  std::vector<uint64_t> neuronHashes;
  uint64_t epoch = 0;
};

struct TrainingRun;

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
  std::function<MaybeError(const TrainingRun&)> agreeOnData;
  std::function<MaybeError(const std::string&)> agreeOnNetworkFile;
};

struct TrainingRun {
  TrainingSettings settings;
  TrainingOutputs outputs;
  ScorerSettings scoring;  // threads and cache: nothing printed or written depends on them
  TrainingPeers peers;
  // Score one Organism and one Sample at a time (applyOrganism, then
  // evaluateNetwork), as the reference the fast path is measured against.
  bool plainScoring = false;
  // The run's one generator. The front end seeds it before the first step (the
  // set carving draws from it), as the program entry does from the calendar clock.
  Random random;
  // Reseeds the run's generator for drawn weights and for the population: the
  // calendar clock, or a fixed seed.
  std::function<uint32_t()> seedClock = calendarSeconds;
  // The millisecond ticks the training time is measured with (tests give a fixed one).
  std::function<int64_t()> ticks = tickMilliseconds;

  int32_t vector_length = 0;  // fixed by the first vector the run loads
  SampleStore samples;        // every Sample the sets below refer to
  DataSet training;
  DataSet validation;
  DataSet test;
  bool carveValidation = false;  // the validation list opened but gave no Samples
  bool carveTest = false;
  Network network;
  Population population;

  BatchScorer scorer;       // the newborns, on the training set
  BatchScorer checkScorer;  // one network at a time: validation passes and reports
  // Each living Organism's weights, worked out once when it is born.
  std::unordered_map<const Organism*, OrganismWeights> organismWeights;
  uint64_t weightsEpoch = 0;
  std::vector<float> work;  // forward-pass scratch of the network
  int64_t startTime = 0;
  std::FILE* trace = nullptr;
  StopRule stopRule;
  float bestValidationFitness = 0.0f;
  int32_t bestValidationEpoch = 0;
  ClassStatistics bestValidationStatistics;
  // The best Organism of the latest scoring pass, as a copy: the same epoch's
  // culling may remove the original when fitness values tie.
  Organism best;
  bool haveBest = false;
  // The network of the best validation pass (what "maxacur.nn" holds), and
  // whether this run wrote that file: one left by an earlier run is never
  // reported as this run's best.
  Network bestNetwork;
  bool haveBestNetwork = false;
  bool wroteBest = false;
  // A save of that file failed: this run's best is lost, and the run is not a
  // success (the command line ends with status 1). No later save is tried.
  bool lostBest = false;
  FileIdentity bestNetworkFile;  // that file as this run left it
};

// Loads the validation and test lists (either path may be nullptr), each into
// its own set with the labels its lines give. Events: CheckListNotOpened,
// CheckListUnusable, ValidationListLoaded, TestListLoaded. A list that opens
// and gives no Samples is carved from the training set later. Error: a bad
// vector ("fmt...").
[[nodiscard]] MaybeError loadCheckLists(TrainingRun& run, const std::string* validationPath,
                                        const std::string* testPath, const TrainingObserver& observer);

// Loads the two class lists into the training set (LoadingData first), then
// checkTrainingData. Errors: "failed to open %s %s files\n", a bad vector, and
// those of checkTrainingData.
[[nodiscard]] MaybeError loadTrainingLists(TrainingRun& run, const std::string& class1Path,
                                           const std::string& class2Path, const TrainingObserver& observer);

// Checks the training set: errors " no files loaded.\n" (no Samples) and
// " cls: %d loaded\n" (not exactly two labels); else TrainingDataLoaded.
[[nodiscard]] MaybeError checkTrainingData(TrainingRun& run, const TrainingObserver& observer);

// Carves the validation and test sets that asked for it (SetCarved for each)
// and writes the set listing (OutputLost when a write to it failed).
void carveSets(TrainingRun& run, const TrainingObserver& observer);

// Under a relay the lists load every Sample's name and label but the values of
// binary sample files wait: this gives the Samples of the process's own share of
// each set's slots their values, and takes those of the other Samples (text files
// and inline vectors, read whole to parse the lists) away. Nothing to do for one
// process. Error: "sample file %s changed during the run\n".
[[nodiscard]] MaybeError loadShareValues(TrainingRun& run);

// Loads the network file and makes it the run's network (useTrainingNetwork).
// Error: "failed to load network: %s" for a file that cannot be used.
[[nodiscard]] MaybeError loadTrainingNetwork(TrainingRun& run, const std::string& path,
                                             const TrainingObserver& observer);

// Makes network the run's network, drawing its weights (from seedClock) when it
// has none, and compares its input layer with the data: error " input layer
// neurons %d are more than data dimension %d", or InputLayerNarrower.
[[nodiscard]] MaybeError useTrainingNetwork(TrainingRun& run, Network network, const TrainingObserver& observer);

// Computes the input coefficients of the data-set methods (1, 2, 3, 5, and
// other codes) into the network; Normalizing first.
void normalizeTrainingData(TrainingRun& run, const TrainingObserver& observer);

// Creates the population from the network's layer sizes (reseeding from seedClock).
void buildPopulation(TrainingRun& run);

// The epoch loop: TrainingStarted, then per epoch EpochScored and
// EpochValidated (and OutputLost when the trace or the best network's file
// could not be written, each said once: lostBest tells of the latter), ending
// by the epoch count, the stop rule (StopRuleReached) or a stop request
// (StopRequested). Validation passes write the trace and the best network.
void runEpochs(TrainingRun& run, const TrainingObserver& observer);

// Ends the loop: TrainingTimed, and the network given the best Organism of the
// last scoring pass (with no epoch run it stays as loaded).
void finishEpochs(TrainingRun& run, const TrainingObserver& observer);

// Saves the network over path; OutputLost and false when that failed.
bool saveTrainedNetwork(TrainingRun& run, const std::string& path, const TrainingObserver& observer);

// The networks the closing reports are made on: the files the run wrote, reloaded
// (the best network's file of run.outputs, then the network file at networkPath),
// or networks held in memory, as reloadedNetwork gives them (reported as "best",
// when there is one, then "final").
struct NetworkFiles {
  std::string networkPath;
};
struct HeldNetworks {
  std::optional<Network> best;
  Network final;
};
using ClosingNetworks = std::variant<NetworkFiles, HeldNetworks>;

// Reports each closing network on the three sets (ReportStarted, SetReported),
// or, for files, says why not (BestNotWritten, ReportLoadFailed; a best network
// whose save failed is reported as one this run did not write). Every process of
// a job ends with the first process's lostBest.
void reportTraining(TrainingRun& run, const ClosingNetworks& networks, const TrainingObserver& observer);
