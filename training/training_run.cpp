#include "training/training_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "data/class_list.h"
#include "data/normalization.h"
#include "data/text_file.h"
#include "genetic/optimizer_state.h"
#include "net/fitness.h"
#include "net/network_file.h"
#include "net/normalize_dataset.h"
#include "net/propagate.h"
#include "platform/byte_record.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "training/input_width.h"
#include "training/organism_weights.h"
#include "training/population_scorer.h"
#include "training/random_weights.h"
#include "training/set_partition.h"

namespace {

int32_t classSize(const DataSet& set, size_t list) {
  return list < set.classIndex.size() ? static_cast<int32_t>(set.classIndex[list].size()) : 0;
}

// A process that scores only a share of each set reads only its share's values.
BinaryValues binaryValuesOf(const TrainingRun& run) {
  return run.peers.relay.shares > 1 && run.peers.chain ? BinaryValues::later : BinaryValues::now;
}

SlotRange shareOf(const TrainingRun& run, const DataSet& set) {
  return shareOfSlots(set.entries.size(), run.peers.relay.share, run.peers.relay.shares);
}

// The training set as the scorer of the population scores it.
ScoringTarget trainingTarget(const TrainingRun& run) {
  return ScoringTarget{&run.network, &run.training, run.settings.TH, run.settings.fitness};
}

// Starts both scorers' threads (one pool for the two) the first time.
void startScorers(TrainingRun& run) {
  if (run.scorer.batch.pool != nullptr) return;
  startPopulationScorer(run.scorer, run.scoring, run.peers.relay, trainingTarget(run), run.population,
                        run.settings.populationSize);
  ScorerSettings check = run.scoring;
  check.neuronCache = false;  // one network at a time: nothing to share
  for (BatchScorer& scorer : run.checkScorers) {
    configureScorer(scorer, check, run.scorer.batch.pool);
    scorer.relay = run.peers.relay;
  }
}

// The check scorer of set (one of the run's three).
BatchScorer& checkScorerOf(TrainingRun& run, const DataSet& set) {
  if (&set == &run.training) return run.checkScorers[0];
  return &set == &run.validation ? run.checkScorers[1] : run.checkScorers[2];
}

// Takes the first process's value of flag (nothing to do for one process).
void shareFlag(TrainingRun& run, bool& flag) {
  if (run.peers.shareFlag) run.peers.shareFlag(flag);
}

// Scores the run's network on set.
EvaluationResult evaluate(TrainingRun& run, const DataSet& set) {
  EvaluationResult result;
  if (run.plainScoring) {
    evaluateNetwork(run.network, set, run.settings.TH, run.settings.fitness, run.work.data(), result);
    return result;
  }
  startScorers(run);
  const float* weights = run.network.weights.data();
  scoreWeightRows(checkScorerOf(run, set), run.network, set, run.settings.TH, run.settings.fitness, &weights, 1, &result);
  return result;
}

// Makes network the run's network and sizes the forward-pass scratch for it.
void useNetwork(TrainingRun& run, Network network) {
  run.network = std::move(network);
  // Two floats per neuron of the widest layer: as large as the network for a wide input layer.
  const size_t work = propagateWorkSize(run.network);
  requireMemory(memoryProduct(work, sizeof(float)));
  run.work.assign(work, 0.0f);
}

// ---- Phase 1: the validation and test lists -------------------------------

enum class CheckList { notOpened, empty, unusable, loaded };

// Loads a validation or test list (Samples keep the labels their lines give).
// A list whose Samples carry fewer than two distinct labels cannot be scored:
// it is reported and the set emptied, as if the list had not been given.
CheckList loadCheckList(TrainingRun& run, const std::string& path, DataSet& set, CheckListKind kind,
                        const TrainingObserver& observer, MaybeError& error) {
  const Result<std::string> text = readTextFile(path);
  if (!text) {
    tell(observer, CheckListNotOpened{path});
    return CheckList::notOpened;
  }
  error = loadClassList(set, run.samples, *text, 0, run.settings.normalization, run.vector_length, binaryValuesOf(run));
  if (error) {
    error->list = path;
    return CheckList::notOpened;
  }
  if (set.entries.empty()) return CheckList::empty;
  if (set.labels.size() < 2) {
    tell(observer, CheckListUnusable{kind});
    set = DataSet();
    return CheckList::unusable;
  }
  return CheckList::loaded;
}

// ---- Phase 7: the epoch loop -----------------------------------------------

// Scores the epoch's best Organism on the validation set when there is one and
// the class means lie on either side of TH; keeps the best network so far (in
// memory and in its file: the keeper's).
void validateEpoch(TrainingRun& run, int32_t epoch, const ClassMeans& means, const TrainingObserver& observer) {
  const float TH = run.settings.TH;
  EpochValidated report{};
  if (run.validation.entries.empty() || !(means.mean2 < TH && TH < means.mean1)) {
    tell(observer, report);
    return;
  }
  applyOrganism(run.network, run.best);
  const EvaluationResult result = evaluate(run, run.validation);
  run.traceValues.push_back(result.fitness);
  bool traceLost = false;
  if (run.trace != nullptr) {
    // Flushed line by line, so an interrupted run keeps its trace.
    std::fprintf(run.trace, "%f\n", static_cast<double>(result.fitness));
    if (std::fflush(run.trace) != 0 || std::ferror(run.trace)) {
      // Said once; the rest of the run writes no more trace lines.
      std::fclose(run.trace);
      run.trace = nullptr;
      traceLost = true;
    }
  }
  offerBestNetwork(run.keeper, run.network, result.fitness, result.statistics, epoch);
  report.validated = true;
  report.fitness = result.fitness;
  report.statistics = result.statistics;
  report.bestFitness = run.keeper.fitness;
  report.bestEpoch = run.keeper.epoch;
  report.bestStatistics = run.keeper.statistics;
  tell(observer, report);
  if (traceLost) tell(observer, OutputLost{run.outputs.trace});
}

// Waits for the save of the best network the latest validation pass started,
// and tells of its loss. Called before every event that follows a validation
// pass, so that a lost save is told where a save made in place would tell it,
// while the save itself overlaps the epoch step and the next scoring pass.
void settleBestSave(TrainingRun& run, const TrainingObserver& observer) {
  if (settleBestNetwork(run.keeper)) tell(observer, OutputLost{run.outputs.bestNetwork});
}

// ---- Checkpoints ------------------------------------------------------------

Error differs(const std::string& path, JobDifference what, int64_t found, int64_t wanted) {
  Error error = errorOf(ErrorKind::CheckpointDiffers);
  error.path = path;
  error.difference = what;
  error.found = found;
  error.wanted = wanted;
  return error;
}

int64_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Writes the checkpoint the plan asks for after the epoch step of epoch.
void writePlannedCheckpoint(TrainingRun& run, int32_t epoch, const TrainingObserver& observer) {
  if (run.checkpoint.path.empty() || !run.peers.first) return;
  if (MaybeError error = writeCheckpoint(captureCheckpoint(run, epoch), run.checkpoint.path)) {
    tell(observer, CheckpointNotWritten{run.checkpoint.path, error->errnoValue});
  } else {
    tell(observer, CheckpointWritten{run.checkpoint.path, epoch});
  }
}

// Takes the trace and the best validation pass of the checkpoint the run goes on from.
void resumeEpochs(TrainingRun& run, const TrainingObserver& observer) {
  const Checkpoint& c = *run.checkpoint.resume;
  run.traceValues = c.trace;
  if (run.trace != nullptr) {
    for (float value : c.trace) std::fprintf(run.trace, "%f\n", static_cast<double>(value));
    std::fflush(run.trace);
  }
  if (c.haveBestValidation) {
    Network best = run.network;
    best.weights = c.bestValidationWeights;
    // The file is written again: it holds what the run left, whatever happened to it since.
    offerBestNetwork(run.keeper, best, c.bestValidationFitness, c.bestValidationStatistics, c.bestValidationEpoch);
    settleBestSave(run, observer);
    run.keeper.fitness = c.bestValidationFitness;
    run.keeper.epoch = c.bestValidationEpoch;
    run.keeper.statistics = c.bestValidationStatistics;
    run.keeper.have = true;
  }
  tell(observer, TrainingResumed{c.epochsDone, c.haveBestValidation, c.bestValidationFitness, c.bestValidationEpoch});
}

// ---- Phase 8: the reports --------------------------------------------------

void reportSet(TrainingRun& run, const DataSet& set, SetKind kind, const TrainingObserver& observer) {
  tell(observer, SetReported{kind, classSize(set, 0), classSize(set, 1), evaluate(run, set).statistics});
}

// Makes network the run's network and reports it on the three sets under name;
// an unusable one is told as a failed load.
void reportNetwork(TrainingRun& run, Network network, bool usable, const std::string& name,
                   const TrainingObserver& observer) {
  useNetwork(run, std::move(network));
  if (!usable) {
    tell(observer, ReportLoadFailed{name});
    return;
  }
  tell(observer, ReportStarted{name});
  reportSet(run, run.training, SetKind::training, observer);
  if (!run.validation.entries.empty()) reportSet(run, run.validation, SetKind::validation, observer);
  if (!run.test.entries.empty()) reportSet(run, run.test, SetKind::test, observer);
}

// Reloads the network file at path and reports it. A network with more inputs
// than the data has (a file left by a run on other data) would read past every
// Sample: it counts as a failed load.
void reportNetworkFile(TrainingRun& run, const std::string& path, const TrainingObserver& observer) {
  // The files are the first process's: the others take the network it read.
  Network network;
  bool usable = false;
  if (run.peers.first) {
    Result<Network> read = readNetworkFile(path);
    if (read) network = std::move(*read);
    usable = read && network.status == networkComplete && inputsOf(network) <= run.vector_length;
  }
  shareFlag(run, usable);
  if (usable && run.peers.shareNetwork) {
    if (!run.peers.first) network = run.network;  // the layout to receive into
    run.peers.shareNetwork(network);
  }
  reportNetwork(run, std::move(network), usable, path, observer);
}

void reportFiles(TrainingRun& run, const NetworkFiles& files, const TrainingObserver& observer) {
  const std::string& best = run.outputs.bestNetwork;
  bool wrote = run.keeper.wrote;
  bool exists = !best.empty() && pathExists(best);
  shareFlag(run, wrote);
  shareFlag(run, exists);
  shareFlag(run, run.keeper.lost);
  if (wrote) {
    reportNetworkFile(run, best, observer);
  } else if (exists) {
    tell(observer, BestNotWritten{best});
  } else {
    tell(observer, ReportLoadFailed{best});
  }
  reportNetworkFile(run, files.networkPath, observer);
}

// Every process holds the same networks: nothing to share.
void reportHeld(TrainingRun& run, const HeldNetworks& held, const TrainingObserver& observer) {
  if (held.best) reportNetwork(run, *held.best, held.best->status == networkComplete, "best", observer);
  reportNetwork(run, held.final, held.final.status == networkComplete, "final", observer);
}

}  // namespace

LoadedSets loadedSets(const TrainingRun& run) {
  return LoadedSets{run.vector_length, &run.training,    &run.validation,
                    &run.test,         run.carveValidation, run.carveTest};
}

MaybeError loadCheckLists(TrainingRun& run, const std::string* validationPath, const std::string* testPath,
                          const TrainingObserver& observer) {
  MaybeError error;
  if (validationPath != nullptr) {
    const CheckList outcome =
        loadCheckList(run, *validationPath, run.validation, CheckListKind::validation, observer, error);
    if (error) return error;
    if (outcome == CheckList::empty) run.carveValidation = true;
    if (outcome == CheckList::loaded) {
      tell(observer, ValidationListLoaded{static_cast<int32_t>(run.validation.entries.size()), run.settings.TH});
    }
  }
  if (testPath != nullptr) {
    const CheckList outcome = loadCheckList(run, *testPath, run.test, CheckListKind::test, observer, error);
    if (error) return error;
    if (outcome == CheckList::empty) run.carveTest = true;
    if (outcome == CheckList::loaded) tell(observer, TestListLoaded{static_cast<int32_t>(run.test.entries.size())});
  }
  return std::nullopt;
}

MaybeError loadTrainingLists(TrainingRun& run, const std::string& class1Path, const std::string& class2Path,
                             const TrainingObserver& observer) {
  tell(observer, LoadingData{});
  const Result<std::string> class1Text = readTextFile(class1Path);
  const Result<std::string> class2Text = readTextFile(class2Path);
  if (!class1Text || !class2Text) {
    Error error = asKind(ErrorKind::ClassListsNotOpened, !class1Text ? class1Text.error() : class2Text.error());
    error.path = class1Path;
    error.otherPath = class2Path;
    error.found = !class1Text ? 1 : 2;  // the list that failed
    return error;
  }
  const BinaryValues when = binaryValuesOf(run);
  if (MaybeError error =
          loadClassList(run.training, run.samples, *class1Text, 1, run.settings.normalization, run.vector_length, when)) {
    error->list = class1Path;
    return error;
  }
  if (MaybeError error =
          loadClassList(run.training, run.samples, *class2Text, 2, run.settings.normalization, run.vector_length, when)) {
    error->list = class2Path;
    return error;
  }
  return checkTrainingData(run, observer);
}

MaybeError checkTrainingData(TrainingRun& run, const TrainingObserver& observer) {
  if (run.training.entries.empty()) return errorOf(ErrorKind::NoSamplesLoaded);
  if (run.training.labels.size() != 2) {
    Error error = errorOf(ErrorKind::NotTwoClassesLoaded);
    error.found = run.training.labels.front();
    return error;
  }
  tell(observer, TrainingDataLoaded{classSize(run.training, 0), classSize(run.training, 1),
                                    run.training.entries.front()->length});
  run.loadedOrder.assign(run.training.entries.begin(), run.training.entries.end());
  return std::nullopt;
}

void carveSets(TrainingRun& run, const TrainingObserver& observer) {
  auto carve = [&](DataSet& destination, float percent) {
    const CarvedShare share = partitionSets(run.random, run.training, destination, percent);
    run.carved.push_back(SetCarved{share.class1, share.class2, share.moved});
    tell(observer, run.carved.back());
  };
  if (run.carveValidation && run.carveTest) {
    carve(run.validation, 25.0f);
    carve(run.test, 35.0f);  // 35 percent of what is left
  } else if (run.carveValidation) {
    carve(run.validation, 50.0f);
  } else if (run.carveTest) {
    carve(run.test, 50.0f);
  }
  const std::string& listing = run.outputs.setListing;
  if (!listing.empty() && writeSetListing(run.training, run.validation, run.test, listing)) {
    tell(observer, OutputLost{listing});
  }
}

MaybeError loadShareValues(TrainingRun& run) {
  if (binaryValuesOf(run) == BinaryValues::now) return std::nullopt;
  std::vector<Sample*> keep;
  std::vector<Sample*> drop;
  for (const DataSet* set : {&run.training, &run.validation, &run.test}) {
    const SlotRange share = shareOf(run, *set);
    const auto begin = set->entries.begin();
    const std::vector<Sample*> samples(begin + static_cast<std::ptrdiff_t>(share.first),
                                       begin + static_cast<std::ptrdiff_t>(share.end));
    if (MaybeError error = loadSampleValues(samples, run.settings.normalization)) return error;
    keep.insert(keep.end(), samples.begin(), samples.end());
    drop.insert(drop.end(), begin, begin + static_cast<std::ptrdiff_t>(share.first));
    drop.insert(drop.end(), begin + static_cast<std::ptrdiff_t>(share.end), set->entries.end());
  }
  // Text files and inline vectors were read whole to parse the lists (and hashed
  // by the data check); outside the share nothing reads them again.
  releaseSampleValues(run.samples, drop, keep);
  returnFreedMemory();
  return std::nullopt;
}

MaybeError loadTrainingNetwork(TrainingRun& run, const std::string& path, const TrainingObserver& observer) {
  Result<Network> network = readNetworkFile(path);
  // Status 1 (no weights: drawn at random) trains as well as a complete file.
  if (!network) return asKind(ErrorKind::StartNetworkNotLoaded, network.error());
  return useTrainingNetwork(run, std::move(*network), observer);
}

MaybeError useTrainingNetwork(TrainingRun& run, Network network, const TrainingObserver& observer) {
  if (network.status == networkRandomWeights) {
    // The population reseeds the run's generator next: the weights draw from their own.
    Random drawing{run.seedClock()};
    randomizeWeights(network, drawing);
  }
  useNetwork(run, std::move(network));
  bool narrower = false;
  if (MaybeError error = checkInputWidth(run.network, run.vector_length, narrower)) return error;
  if (narrower) tell(observer, InputLayerNarrower{inputsOf(run.network), run.vector_length});
  return std::nullopt;
}

void normalizeTrainingData(TrainingRun& run, const TrainingObserver& observer) {
  const int32_t method = run.settings.normalization;
  // Energy works on each vector while it loads; nothing to compute here.
  if (method == normalizationNone || method == normalizationEnergy) return;
  tell(observer, Normalizing{method});
  if (binaryValuesOf(run) == BinaryValues::later) {
    // This process holds only its share's values: the statistics run through the shares.
    const SlotRange share = shareOf(run, run.training);
    normalizeDataSetInShares(run.training, share.first, share.end, run.vector_length, method, run.network,
                             run.peers.chain);
    return;
  }
  normalizeDataSet(run.training, run.vector_length, method, run.network);
}

void buildPopulation(TrainingRun& run) {
  std::vector<int32_t> layerSizes;
  for (const Layer& layer : run.network.layers) layerSizes.push_back(layer.neuronCount);
  run.population = createPopulation(run.random, run.settings.populationSize, static_cast<int32_t>(layerSizes.size()),
                                    layerSizes.data(), run.seedClock());
  run.population.crossoverChance = run.settings.crossoverChance;
  run.population.mutationChance = run.settings.mutationChance;
}

void runEpochs(TrainingRun& run, const TrainingObserver& observer) {
  run.startTime = run.ticks();
  tell(observer, TrainingStarted{});
  if (!run.outputs.trace.empty()) run.trace = openFixedOutput(run.outputs.trace);
  run.keeper.path = run.outputs.bestNetwork;
  run.scorer.plain = run.plainScoring;

  const int32_t epochs = run.settings.epochs;
  if (run.checkpoint.resume) resumeEpochs(run, observer);
  run.epochsDone = run.checkpoint.resume ? run.checkpoint.resume->epochsDone : 0;
  if (epochs == 0) return;
  Population& population = run.population;
  // A negative count never reaches 0: such a run ends by the stop rule or a request.
  int64_t remaining = int64_t{epochs} - run.epochsDone;
  for (;;) {
    if (!run.plainScoring) startScorers(run);
    const PassFigures figures = scorePopulation(run.scorer, population, trainingTarget(run));
    const Organism& best = *figures.best;
    run.best = best;
    run.bestMeans = figures.bestMeans;
    run.haveBest = true;
    remaining -= 1;
    const int32_t epoch = static_cast<int32_t>(int64_t{epochs} - remaining);
    const ClassMeans& means = figures.population;

    if (stopRuleFires(run.stopRule)) {
      settleBestSave(run, observer);
      if (remaining != 0) {
        run.ended = EpochsEnd::stopRule;
        tell(observer, StopRuleReached{});
      }
      // Going on from here scores this epoch again and stops again: it is not counted done.
      break;
    }
    countStableEpoch(run.stopRule, means.mean1, means.mean2, run.settings.errorTolerance);

    settleBestSave(run, observer);
    tell(observer,
         EpochScored{epoch, means.mean1, means.mean2, population.age, population.meanAge, population.totalFitness,
                     run.bestMeans.mean1, run.bestMeans.mean2, best.fitness, best.age});
    validateEpoch(run, epoch, means, observer);

    // Either may cull the Organism `best` refers to.
    if (toolOperators(run.settings.operators)) {
      nextEpoch(run.random, population);
    } else {
      evolveEpoch(run.random, population, run.settings.operators, run.genetic);
    }
    run.epochsDone = epoch;
    const bool stop = observer.stopRequested && observer.stopRequested();
    const int32_t every = run.checkpoint.every;
    if (stop) {
      settleBestSave(run, observer);
      run.ended = EpochsEnd::stopRequested;
      tell(observer, StopRequested{});
    }
    if (stop || (every > 0 && epoch % every == 0)) writePlannedCheckpoint(run, epoch, observer);
    if (stop || remaining == 0) break;
  }
}

void finishEpochs(TrainingRun& run, const TrainingObserver& observer) {
  settleBestSave(run, observer);
  if (run.checkpoint.keep && !run.population.organisms.empty()) {
    run.kept = encodeCheckpoint(captureCheckpoint(run, run.epochsDone));
  }
  run.milliseconds = run.ticks() - run.startTime;
  tell(observer, TrainingTimed{run.milliseconds});
  if (run.trace != nullptr) {
    std::fclose(run.trace);
    run.trace = nullptr;
  }
  flushBestNetwork(run.keeper);
  // The reports score one network at a time: the newborns' cache and inputs can go.
  releaseScorerMemory(run.scorer.batch);
  // The network gets the best Organism of the last scoring pass; with no epoch
  // run it stays as loaded.
  if (run.haveBest) applyOrganism(run.network, run.best);
}

bool saveTrainedNetwork(TrainingRun& run, const std::string& path, const TrainingObserver& observer) {
  if (!saveNetwork(run.network, path)) return true;
  tell(observer, OutputLost{path});
  return false;
}

void reportTraining(TrainingRun& run, const ClosingNetworks& networks, const TrainingObserver& observer) {
  if (const auto* files = std::get_if<NetworkFiles>(&networks)) {
    reportFiles(run, *files, observer);
  } else {
    reportHeld(run, std::get<HeldNetworks>(networks), observer);
  }
}

MaybeError checkpointSettingsDiffer(const Checkpoint& c, const TrainingSettings& settings, const std::string& path) {
  const TrainingSettings& was = c.settings;
  const struct {
    JobDifference what;
    int64_t found;
    int64_t wanted;
  } checks[] = {
      {JobDifference::population, was.populationSize, settings.populationSize},
      {JobDifference::crossover, was.crossoverChance, settings.crossoverChance},
      {JobDifference::mutation, was.mutationChance, settings.mutationChance},
      {JobDifference::normalization, was.normalization, settings.normalization},
      {JobDifference::fitness, was.fitness, settings.fitness},
      {JobDifference::TH, floatBits(was.TH), floatBits(settings.TH)},
      {JobDifference::errorTolerance, floatBits(was.errorTolerance), floatBits(settings.errorTolerance)},
  };
  for (const auto& check : checks) {
    if (check.found != check.wanted) return differs(path, check.what, check.found, check.wanted);
  }
  const GeneticOperators& a = was.operators;
  const GeneticOperators& b = settings.operators;
  if (a.selection != b.selection || a.tournamentSize != b.tournamentSize || a.elitism != b.elitism ||
      a.crossover != b.crossover || a.mutation != b.mutation || floatBits(a.stepSize) != floatBits(b.stepSize) ||
      a.stepRule != b.stepRule || a.stagnation != b.stagnation || a.patience != b.patience ||
      a.growthLimit != b.growthLimit) {
    return differs(path, JobDifference::geneticOperators, 0, 0);
  }
  // The epoch count may grow (a run trained further); it must leave epochs to run.
  if (settings.epochs >= 0 && settings.epochs <= c.epochsDone) {
    return differs(path, JobDifference::epochsDone, c.epochsDone, settings.epochs);
  }
  return std::nullopt;
}

void fingerprintData(TrainingRun& run) {
  DataFingerprint& d = run.data;
  d = DataFingerprint();
  d.vectorLength = run.vector_length;
  d.carve = (run.carveValidation ? 1 : 0) | (run.carveTest ? 2 : 0);
  const DataSet* sets[3] = {&run.training, &run.validation, &run.test};
  const bool shared = binaryValuesOf(run) == BinaryValues::later;
  // The values: a sum of one hash per Sample (its set, slot and values) in four
  // 16-bit lanes, which any split of the slots into shares adds up alike.
  uint32_t lanes[4] = {0, 0, 0, 0};
  uint64_t names = 0xcbf29ce484222325u;
  for (int k = 0; k < 3; ++k) {
    const DataSet& set = *sets[k];
    d.slots[k] = set.entries.size();
    const SlotRange share = shared ? shareOf(run, set) : SlotRange{0, set.entries.size()};
    for (size_t slot = 0; slot < set.entries.size(); ++slot) {
      const Sample* sample = set.entries[slot];
      if (sample == nullptr) continue;
      ++d.present[k];
      names = hashBytes64(sample->name.data(), sample->name.size(), names);
      names = hashValues32(&sample->label, 1, names);
      if (slot < share.first || slot >= share.end || sample->data == nullptr) continue;
      // Values, not this machine's bytes: the same fingerprint on any machine.
      const uint64_t place = slot;
      const uint32_t where[4] = {static_cast<uint32_t>(k), 0, static_cast<uint32_t>(place),
                                 static_cast<uint32_t>(place >> 32)};
      const uint64_t h = hashValues32(sample->data, static_cast<size_t>(sample->length), hashValues32(where, 4));
      for (int lane = 0; lane < 4; ++lane) lanes[lane] = (lanes[lane] + ((h >> (16 * lane)) & 0xffffu)) & 0xffffu;
    }
  }
  if (shared) {
    // Exact in floats: every lane stays below 2^16.
    std::vector<float> running(4, 0.0f);
    run.peers.chain(running, [&lanes](std::vector<float>& values) {
      for (int lane = 0; lane < 4; ++lane) {
        values[static_cast<size_t>(lane)] = static_cast<float>(
            (static_cast<uint32_t>(values[static_cast<size_t>(lane)]) + lanes[lane]) & 0xffffu);
      }
    });
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = static_cast<uint32_t>(running[static_cast<size_t>(lane)]);
  }
  d.names = names;
  d.values = 0;
  for (int lane = 0; lane < 4; ++lane) d.values |= static_cast<uint64_t>(lanes[lane]) << (16 * lane);
}

MaybeError checkpointRunDiffers(const Checkpoint& c, const TrainingRun& run, const std::string& path) {
  const Network& network = run.network;
  const int64_t layers = static_cast<int64_t>(network.layers.size());
  if (static_cast<int64_t>(c.layerSizes.size()) != layers) {
    return differs(path, JobDifference::networkLayout, static_cast<int64_t>(c.layerSizes.size()), layers);
  }
  for (size_t l = 0; l < network.layers.size(); ++l) {
    if (c.layerSizes[l] != network.layers[l].neuronCount) {
      return differs(path, JobDifference::networkLayout, c.layerSizes[l], network.layers[l].neuronCount);
    }
  }
  for (size_t l = 0; l < network.layers.size(); ++l) {
    if (l >= c.activations.size() || c.activations[l] != network.layers[l].activation) {
      return differs(path, JobDifference::activations, l < c.activations.size() ? c.activations[l] : 0,
                     network.layers[l].activation);
    }
  }
  if (!sameFloats(c.shifts, network.shifts) || !sameFloats(c.scales, network.scales)) {
    return differs(path, JobDifference::inputCoefficients, 0, 0);
  }
  const DataFingerprint& was = c.data;
  const DataFingerprint& now = run.data;
  if (was.vectorLength != now.vectorLength) {
    return differs(path, JobDifference::vectorLength, was.vectorLength, now.vectorLength);
  }
  const JobDifference setDifference[3] = {JobDifference::trainingSet, JobDifference::validationSet,
                                          JobDifference::testSet};
  for (int k = 0; k < 3; ++k) {
    if (was.present[k] != now.present[k]) {
      return differs(path, setDifference[k], static_cast<int64_t>(was.present[k]), static_cast<int64_t>(now.present[k]));
    }
  }
  if (was.carve != now.carve) return differs(path, JobDifference::setsToCarve, was.carve, now.carve);
  for (int k = 0; k < 3; ++k) {
    if (was.slots[k] != now.slots[k]) {
      return differs(path, setDifference[k], static_cast<int64_t>(was.present[k]), static_cast<int64_t>(now.present[k]));
    }
  }
  if (was.names != now.names) return differs(path, JobDifference::sampleNames, 0, 0);
  if (was.values != now.values) return differs(path, JobDifference::sampleValues, 0, 0);
  return std::nullopt;
}

Checkpoint captureCheckpoint(const TrainingRun& run, int32_t epochsDone) {
  Checkpoint c;
  c.settings = run.settings;
  for (const Layer& layer : run.network.layers) {
    c.layerSizes.push_back(layer.neuronCount);
    c.activations.push_back(layer.activation);
  }
  c.shifts = run.network.shifts;
  c.scales = run.network.scales;
  c.data = run.data;
  c.startSeed = run.startSeed;
  c.epochsDone = epochsDone;
  c.stableEpochs = run.stopRule.stableEpochs;
  c.random = run.random;
  c.genetic = run.genetic;
  c.population = copyPopulation(run.population);
  for (const std::unique_ptr<Organism>& organism : run.population.organisms) {
    // A newborn's row (if it has one) is not its own yet: unscored Organisms carry none.
    c.means.push_back(organism->age > 0 ? scoredMeans(run.scorer, *organism) : ClassMeans{});
  }
  c.haveBest = run.haveBest;
  if (run.haveBest) c.bestGenes = run.best.genes;
  c.bestMeans = run.bestMeans;
  c.haveBestValidation = run.keeper.have;
  c.bestValidationFitness = run.keeper.fitness;
  c.bestValidationEpoch = run.keeper.epoch;
  c.bestValidationStatistics = run.keeper.statistics;
  if (run.keeper.have) c.bestValidationWeights = run.keeper.network.weights;
  c.trace = run.traceValues;
  return c;
}

void restorePopulation(TrainingRun& run) {
  const Checkpoint& c = *run.checkpoint.resume;
  run.random = c.random;
  run.genetic = c.genetic;
  run.population = copyPopulation(c.population);
  run.stopRule.stableEpochs = c.stableEpochs;
  adoptScoredPopulation(run.scorer, run.population, c.means, run.network);
  if (c.haveBest && !run.population.organisms.empty()) {
    run.best = Organism();
    run.best.genes = c.bestGenes;
    run.best.vectorStart = run.population.organisms.front()->vectorStart;
    run.bestMeans = c.bestMeans;
    run.haveBest = true;
  }
}
