#include "training/training_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "data/class_list.h"
#include "data/normalization.h"
#include "data/text_file.h"
#include "net/fitness.h"
#include "net/network_file.h"
#include "net/normalize_dataset.h"
#include "net/propagate.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "training/input_width.h"
#include "training/organism_weights.h"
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

// The neuron cache's budget: what the living population can use, about one
// cached output row per first-layer neuron of populationSize Organisms (the
// survivors of a step and the neurons their children share with them); but no
// more than the data the run holds anyway, so that the cache is never the
// largest thing in memory: 16 times the input block (every input of every
// training Sample, as the scorer holds them), or the population's genes, or
// 32 MiB, whichever is most. The scorer caps it at a quarter of the memory the process
// can get. An Organism whose neurons do not fit is scored without the cache,
// with the same result.
// The training Samples this process scores: under a relay, its share's.
size_t scoredTrainingSamples(const TrainingRun& run) {
  const SlotRange share = shareOf(run, run.training);
  size_t present = 0;
  for (size_t slot = share.first; slot < share.end; ++slot) present += run.training.entries[slot] != nullptr;
  return present;
}

size_t defaultCacheBytes(const TrainingRun& run) {
  // Under a relay a row covers this share's slots only.
  const size_t present = scoredTrainingSamples(run);
  const size_t rowBytes = (present + blockSamples - 1) / blockSamples * blockSamples * sizeof(float);
  const size_t neurons = static_cast<size_t>(std::max(run.settings.populationSize, 1)) *
                         static_cast<size_t>(neuronsOf(run.network.layers[1]));
  const size_t wanted = std::max<size_t>(rowBytes, neurons * rowBytes);
  const size_t inputBlock = rowBytes * static_cast<size_t>(std::max(inputsOf(run.network), 1));
  size_t genes = 0;
  if (!run.population.organisms.empty()) {
    genes = run.population.organisms.size() * run.population.organisms.front()->genes.size() * sizeof(Gene);
  }
  return std::min(wanted, std::max({16 * inputBlock, genes, size_t{32} << 20}));
}

// Starts both scorers' threads (one pool for the two) the first time.
void startScorers(TrainingRun& run) {
  if (run.scorer.pool != nullptr) return;
  ScorerSettings settings = run.scoring;
  if (settings.cacheBytes == 0) settings.cacheBytes = defaultCacheBytes(run);
  configureScorer(run.scorer, settings);
  ScorerSettings check = run.scoring;
  check.neuronCache = false;  // one network at a time: nothing to share
  configureScorer(run.checkScorer, check, run.scorer.pool);
  run.scorer.relay = run.peers.relay;
  run.checkScorer.relay = run.peers.relay;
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
  scoreWeightRows(run.checkScorer, run.network, set, run.settings.TH, run.settings.fitness, &weights, 1, &result);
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
  std::string text;
  if (!readTextFile(path, text)) {
    tell(observer, CheckListNotOpened{path});
    return CheckList::notOpened;
  }
  error = loadClassList(set, run.samples, text, 0, run.settings.normalization, run.vector_length, binaryValuesOf(run));
  if (error) return CheckList::notOpened;
  if (set.entries.empty()) return CheckList::empty;
  if (set.labels.size() < 2) {
    tell(observer, CheckListUnusable{kind});
    set = DataSet();
    return CheckList::unusable;
  }
  return CheckList::loaded;
}

// ---- Phase 7: the epoch loop -----------------------------------------------

// Scores every Organism of age 0 on the training set, storing its fitness and
// class means; older Organisms keep their scores. The scorer gives each the very
// result applyOrganism and evaluateNetwork would, on any number of threads.
void scoreNewborns(TrainingRun& run) {
  std::vector<Organism*> newborns;
  for (const std::unique_ptr<Organism>& organism : run.population.organisms) {
    if (organism->age == 0) newborns.push_back(organism.get());
  }
  std::vector<EvaluationResult> results(newborns.size());
  if (run.plainScoring) {
    for (size_t o = 0; o < newborns.size(); ++o) {
      applyOrganism(run.network, *newborns[o]);
      evaluateNetwork(run.network, run.training, run.settings.TH, run.settings.fitness, run.work.data(), results[o]);
    }
  } else if (!newborns.empty()) {
    // The weights of the Organisms alive now: the survivors' kept from their
    // birth (an address seen before with age 1 or more is the same Organism),
    // the newborns' worked out, after the rows no living Organism has are let go.
    std::vector<const float*> candidates;
    std::vector<const float*> kept;
    std::vector<uint64_t*> candidateHashes;
    std::vector<const uint64_t*> keptHashes;
    startScorers(run);
    // Hashes are kept only for a cache that may use them.
    const bool hashed = neuronCacheMayPay(run.scorer, run.network, scoredTrainingSamples(run));
    const size_t firstLayer = hashed ? static_cast<size_t>(neuronsOf(run.network.layers[1])) : 0;
    const uint64_t epoch = ++run.weightsEpoch;
    // The rows of the dead go first, so that the newborns' rows never come on
    // top of them.
    for (const std::unique_ptr<Organism>& organism : run.population.organisms) {
      run.organismWeights[organism.get()].epoch = epoch;
    }
    for (auto it = run.organismWeights.begin(); it != run.organismWeights.end();) {
      it = it->second.epoch == epoch ? std::next(it) : run.organismWeights.erase(it);
    }
    for (const std::unique_ptr<Organism>& organism : run.population.organisms) {
      OrganismWeights& entry = run.organismWeights[organism.get()];
      const bool newborn = organism->age == 0 || entry.weights.empty();
      if (newborn) {
        entry.weights.resize(run.network.weights.size());
        organismWeights(run.network, *organism, entry.weights.data());
        entry.neuronHashes.resize(firstLayer);
      }
      if (organism->age == 0) {
        candidates.push_back(entry.weights.data());
        candidateHashes.push_back(entry.neuronHashes.data());
      } else {
        kept.push_back(entry.weights.data());
        keptHashes.push_back(entry.neuronHashes.data());
      }
    }
    const NeuronHashes hashes = hashed ? NeuronHashes{candidateHashes.data(), keptHashes.data()} : NeuronHashes{};
    scoreWeightRows(run.scorer, run.network, run.training, run.settings.TH, run.settings.fitness, candidates.data(),
                    candidates.size(), results.data(), kept.data(), kept.size(), hashes);
  }
  for (size_t o = 0; o < newborns.size(); ++o) {
    newborns[o]->fitness = results[o].fitness;
    newborns[o]->meanOutput1 = results[o].meanOutput1;
    newborns[o]->meanOutput2 = results[o].meanOutput2;
  }
}

// Returns the first Organism with the greatest fitness (the Population is never empty).
const Organism& bestOrganism(const Population& population) {
  const Organism* best = population.organisms.front().get();
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    if (organism->fitness > best->fitness) best = organism.get();
  }
  return *best;
}

struct ClassMeans {
  float mean1 = 0.0f;
  float mean2 = 0.0f;
};

// Returns the mean of the Organisms' class means, summed in float32 in order.
ClassMeans populationMeans(const Population& population) {
  float sum1 = 0.0f;
  float sum2 = 0.0f;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    sum1 = sum1 + organism->meanOutput1;
    sum2 = sum2 + organism->meanOutput2;
  }
  const float count = static_cast<float>(population.organisms.size());
  return {sum1 / count, sum2 / count};
}

// True when a and b hold the same bits everywhere the network file writes.
bool sameNetwork(const Network& a, const Network& b) {
  auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
  };
  if (a.layers.size() != b.layers.size()) return false;
  for (size_t l = 0; l < a.layers.size(); ++l) {
    if (a.layers[l].neuronCount != b.layers[l].neuronCount || a.layers[l].activation != b.layers[l].activation) {
      return false;
    }
  }
  return same(a.weights, b.weights) && same(a.shifts, b.shifts) && same(a.scales, b.scales);
}

// Scores the epoch's best Organism on the validation set when there is one and
// the class means lie on either side of TH; keeps the best network so far (in
// memory and in its file).
void validateEpoch(TrainingRun& run, int32_t epoch, const ClassMeans& means, const TrainingObserver& observer) {
  const float TH = run.settings.TH;
  EpochValidated report{};
  if (run.validation.entries.empty() || !(means.mean2 < TH && TH < means.mean1)) {
    tell(observer, report);
    return;
  }
  applyOrganism(run.network, run.best);
  const EvaluationResult result = evaluate(run, run.validation);
  bool traceLost = false;
  bool bestLost = false;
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
  if (result.fitness >= run.bestValidationFitness) {
    run.bestValidationFitness = result.fitness;
    run.bestValidationStatistics = result.statistics;
    run.bestValidationEpoch = epoch;
    // The best Organism often stays the best for many epochs: when the file
    // this run wrote still holds the very same network, writing it again would
    // change nothing but cost a new file on disk each time.
    const bool unchanged = run.wroteBest && sameNetwork(run.network, run.bestNetwork) &&
                           sameFile(run.outputs.bestNetwork, run.bestNetworkFile);
    run.bestNetwork = run.network;
    run.haveBestNetwork = true;
    // A FIFO or device of that name is never written. After a failed save the
    // file no longer holds this run's best, whatever later saves would do.
    const std::string& path = run.outputs.bestNetwork;
    // Not flushed to disk save by save: on a small set this file changes many
    // times a second, and a flush costs more than an epoch. It is whole at
    // every moment for any reader; the last one is flushed when the epochs end.
    if (!unchanged && !run.lostBest && !path.empty() && fixedOutputAllowed(path)) {
      if (saveNetwork(run.network, path, false)) {
        run.wroteBest = true;
        run.bestNetworkFile = fileIdentity(path);
      } else {
        run.wroteBest = false;
        run.lostBest = true;
        bestLost = true;
      }
    }
  }
  report.validated = true;
  report.fitness = result.fitness;
  report.statistics = result.statistics;
  report.bestFitness = run.bestValidationFitness;
  report.bestEpoch = run.bestValidationEpoch;
  report.bestStatistics = run.bestValidationStatistics;
  tell(observer, report);
  if (traceLost) tell(observer, OutputLost{run.outputs.trace});
  if (bestLost) tell(observer, OutputLost{run.outputs.bestNetwork});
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
    loadNetwork(network, path);
    usable = network.status == networkComplete && inputsOf(network) <= run.vector_length;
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
  bool wrote = run.wroteBest;
  bool exists = !best.empty() && pathExists(best);
  shareFlag(run, wrote);
  shareFlag(run, exists);
  shareFlag(run, run.lostBest);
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
  std::string class1Text;
  std::string class2Text;
  const bool opened1 = readTextFile(class1Path, class1Text);
  const bool opened2 = readTextFile(class2Path, class2Text);
  if (!opened1 || !opened2) return errorf("failed to open %s %s files\n", class1Path.c_str(), class2Path.c_str());
  const BinaryValues when = binaryValuesOf(run);
  if (MaybeError error =
          loadClassList(run.training, run.samples, class1Text, 1, run.settings.normalization, run.vector_length, when)) {
    return error;
  }
  if (MaybeError error =
          loadClassList(run.training, run.samples, class2Text, 2, run.settings.normalization, run.vector_length, when)) {
    return error;
  }
  return checkTrainingData(run, observer);
}

MaybeError checkTrainingData(TrainingRun& run, const TrainingObserver& observer) {
  if (run.training.entries.empty()) return errorf(" no files loaded.\n");
  if (run.training.labels.size() != 2) return errorf(" cls: %d loaded\n", run.training.labels.front());
  tell(observer, TrainingDataLoaded{classSize(run.training, 0), classSize(run.training, 1),
                                    run.training.entries.front()->length});
  return std::nullopt;
}

void carveSets(TrainingRun& run, const TrainingObserver& observer) {
  auto carve = [&](DataSet& destination, float percent) {
    const CarvedShare share = partitionSets(run.random, run.training, destination, percent);
    tell(observer, SetCarved{share.class1, share.class2, share.moved});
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
  if (!listing.empty() && !writeSetListing(run.training, run.validation, run.test, listing)) {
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
  Network network;
  loadNetwork(network, path);
  // Status 1 (no weights: drawn at random) trains as well as a complete file.
  if (network.status == networkFailed) return errorf("failed to load network: %s", path.c_str());
  return useTrainingNetwork(run, std::move(network), observer);
}

MaybeError useTrainingNetwork(TrainingRun& run, Network network, const TrainingObserver& observer) {
  if (network.status == networkRandomWeights) randomizeWeights(network, run.random, run.seedClock());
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

  const int32_t epochs = run.settings.epochs;
  if (epochs == 0) return;
  Population& population = run.population;
  // A negative count never reaches 0: such a run ends by the stop rule or a request.
  int64_t remaining = epochs;
  for (;;) {
    scoreNewborns(run);
    const Organism& best = bestOrganism(population);
    run.best = best;
    run.haveBest = true;
    remaining -= 1;
    const int32_t epoch = static_cast<int32_t>(int64_t{epochs} - remaining);
    const ClassMeans means = populationMeans(population);

    if (stopRuleFires(run.stopRule)) {
      if (remaining != 0) tell(observer, StopRuleReached{});
      break;
    }
    countStableEpoch(run.stopRule, means.mean1, means.mean2, run.settings.errorTolerance);

    tell(observer, EpochScored{epoch, means.mean1, means.mean2, population.age, population.meanAge,
                               population.totalFitness, best.meanOutput1, best.meanOutput2, best.fitness, best.age});
    validateEpoch(run, epoch, means, observer);

    nextEpoch(run.random, population);  // may cull the Organism `best` refers to
    if (observer.stopRequested && observer.stopRequested()) {
      tell(observer, StopRequested{});
      break;
    }
    if (remaining == 0) break;
  }
}

void finishEpochs(TrainingRun& run, const TrainingObserver& observer) {
  tell(observer, TrainingTimed{run.ticks() - run.startTime});
  if (run.trace != nullptr) {
    std::fclose(run.trace);
    run.trace = nullptr;
  }
  if (run.wroteBest && sameFile(run.outputs.bestNetwork, run.bestNetworkFile)) flushFile(run.outputs.bestNetwork);
  // The reports score one network at a time: the newborns' cache and inputs can go.
  releaseScorerMemory(run.scorer);
  // The network gets the best Organism of the last scoring pass; with no epoch
  // run it stays as loaded.
  if (run.haveBest) applyOrganism(run.network, run.best);
}

bool saveTrainedNetwork(TrainingRun& run, const std::string& path, const TrainingObserver& observer) {
  if (saveNetwork(run.network, path)) return true;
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
