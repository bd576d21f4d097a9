#pragma once
// Mode "t" as a library: a TrainingRun owns its data sets, network and
// population and runs phase by phase. It never prints, exits or reads the
// keyboard: every console message goes to the observer as an event, a stop
// request comes from it, and a step that cannot go on returns its error.
//
// The steps below are the phases runTraining (training/orchestration.h) runs, in
// order: loadCheckLists, loadTrainingLists, carveSets, loadShareValues,
// loadTrainingNetwork, normalizeTrainingData, buildPopulation, runEpochs,
// finishEpochs, saveTrainedNetwork, reportTraining; for rows in arrays,
// checkTrainingData and useTrainingNetwork in place of the loading steps. Front
// ends call runTraining with a TrainingRequest, not the steps: this header is
// training/'s own and its tests'.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.h"
#include "data/sample_store.h"
#include "genetic/operators.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/class_statistics.h"
#include "net/network.h"
#include "net/normalize_dataset.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/random.h"
#include "scoring/batch_scoring.h"
#include "training/best_network.h"
#include "training/checkpoint.h"
#include "training/events.h"
#include "training/orchestration.h"
#include "training/request.h"
#include "training/population_scorer.h"
#include "training/stop_rule.h"
#include "training/training_settings.h"

// The working state of one training run, made from its request (the fields
// below up to `random` are the request's, see training/request.h).
struct TrainingRun {
  TrainingRun() = default;
  explicit TrainingRun(const TrainingRequest& request)
      : settings(request.settings),
        outputs(request.outputs),
        scoring(request.scoring),
        peers(request.peers),
        plainScoring(request.plainScoring),
        random{request.firstSeed},
        seedClock(request.seedClock),
        ticks(request.ticks),
        checkpoint(request.checkpoint) {}

  TrainingSettings settings;
  TrainingOutputs outputs;
  ScorerSettings scoring;
  TrainingPeers peers;
  bool plainScoring = false;
  Random random;  // the run's one generator
  std::function<uint32_t()> seedClock = calendarSeconds;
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
  GeneticState genetic;  // the counters of operators beyond the tool's

  PopulationScorer scorer;  // the newborns, on the training set
  // One network at a time: validation passes and reports, a scorer per set
  // (training, validation, test), so that each set's input block is built once.
  BatchScorer checkScorers[3];
  std::vector<float> work;  // forward-pass scratch of the network
  int64_t startTime = 0;
  std::FILE* trace = nullptr;
  StopRule stopRule;
  // The best Organism of the latest scoring pass and its class means, as a copy:
  // the same epoch's culling may remove the original when fitness values tie.
  Organism best;
  ClassMeans bestMeans;
  bool haveBest = false;
  BestNetworkKeeper keeper;  // the network of the best validation pass (what "maxacur.nn" holds)

  CheckpointPlan checkpoint;       // the request's
  uint32_t startSeed = 0;          // random.state as the run began
  DataFingerprint data;            // made once the data are loaded, when checkpoints are planned or resumed
  std::vector<float> traceValues;  // every validation pass's fitness (for checkpoints)
  int32_t epochsDone = 0;          // epochs whose epoch step has run (the resumed ones included)
  std::optional<std::string> kept;  // the checkpoint as the epochs ended (checkpoint.keep)

  // What the result tells that no step returns.
  std::vector<const Sample*> loadedOrder;  // the training Samples as loaded, before any carving
  std::vector<SetCarved> carved;
  EpochsEnd ended = EpochsEnd::count;
  int64_t milliseconds = 0;
};

// The sets run loaded, as agreeOnData compares them.
LoadedSets loadedSets(const TrainingRun& run);

// Makes run.data (under a relay, through the shares: every process ends with the same).
void fingerprintData(TrainingRun& run);

// Returns the refusal of a checkpoint made on another network or other data than
// run holds (CheckpointDiffers: what differs first).
[[nodiscard]] MaybeError checkpointRunDiffers(const Checkpoint& checkpoint, const TrainingRun& run,
                                              const std::string& path);

// Returns the checkpoint of run as it stands after the epoch step of epoch epochsDone.
Checkpoint captureCheckpoint(const TrainingRun& run, int32_t epochsDone);

// Takes the optimizer's state, the stop rule and the best Organism from run.resume
// in place of buildPopulation (the rest is taken as the epochs begin).
void restorePopulation(TrainingRun& run);

// Loads the validation and test lists (either path may be nullptr), each into
// its own set with the labels its lines give. Events: CheckListNotOpened,
// CheckListUnusable, ValidationListLoaded, TestListLoaded. A list that opens
// and gives no Samples is carved from the training set later. Error: a bad
// vector (loadClassList).
[[nodiscard]] MaybeError loadCheckLists(TrainingRun& run, const std::string* validationPath,
                                        const std::string* testPath, const TrainingObserver& observer);

// Loads the two class lists into the training set (LoadingData first), then
// checkTrainingData. Errors: ClassListsNotOpened (path, otherPath: the lists;
// errnoValue: why the first that failed did), a bad vector, and those of
// checkTrainingData.
[[nodiscard]] MaybeError loadTrainingLists(TrainingRun& run, const std::string& class1Path,
                                           const std::string& class2Path, const TrainingObserver& observer);

// Checks the training set: errors NoSamplesLoaded and NotTwoClassesLoaded (found:
// the first label; not exactly two labels); else TrainingDataLoaded.
[[nodiscard]] MaybeError checkTrainingData(TrainingRun& run, const TrainingObserver& observer);

// Carves the validation and test sets that asked for it (SetCarved for each)
// and writes the set listing (OutputLost when a write to it failed).
void carveSets(TrainingRun& run, const TrainingObserver& observer);

// Under a relay the lists load every Sample's name and label but the values of
// binary sample files wait: this gives the Samples of the process's own share of
// each set's slots their values, and takes those of the other Samples (text files
// and inline vectors, read whole to parse the lists) away. Nothing to do for one
// process. Error: SampleFileChanged (path).
[[nodiscard]] MaybeError loadShareValues(TrainingRun& run);

// Loads the network file and makes it the run's network (useTrainingNetwork).
// Error: StartNetworkNotLoaded (path) for a file that cannot be used.
[[nodiscard]] MaybeError loadTrainingNetwork(TrainingRun& run, const std::string& path,
                                             const TrainingObserver& observer);

// Makes network the run's network, drawing its weights (from seedClock) when it
// has none, and compares its input layer with the data: error InputLayerWider
// (checkInputWidth), or InputLayerNarrower.
[[nodiscard]] MaybeError useTrainingNetwork(TrainingRun& run, Network network, const TrainingObserver& observer);

// Computes the input coefficients of the data-set methods (1, 2, 3, 5, and
// other codes) into the network; Normalizing first.
void normalizeTrainingData(TrainingRun& run, const TrainingObserver& observer);

// Creates the population from the network's layer sizes (reseeding from seedClock).
void buildPopulation(TrainingRun& run);

// The epoch loop: TrainingStarted, then per epoch EpochScored and
// EpochValidated (and OutputLost when the trace or the best network's file
// could not be written, each said once: keeper.lost tells of the latter), ending
// by the epoch count, the stop rule (StopRuleReached) or a stop request
// (StopRequested). Validation passes write the trace and offer the best network to run.keeper.
// A resumed run writes the checkpoint's trace and best network first and goes on
// from the epoch after its last. The checkpoints planned are written after the
// epoch step (CheckpointWritten, or CheckpointNotWritten and the run goes on).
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
// a job ends with the first process's keeper.lost.
void reportTraining(TrainingRun& run, const ClosingNetworks& networks, const TrainingObserver& observer);

// runTraining on a run made by the caller (training/'s tests look into it afterwards).
Result<TrainingResult> runTrainingSteps(TrainingRun& run, const TrainingSource& source, const TrainingSink& sink,
                                        const TrainingObserver& observer);
