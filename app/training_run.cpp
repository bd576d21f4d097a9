#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/drivers.h"
#include "app/options.h"
#include "app/run_settings.h"
#include "app/set_partition.h"
#include "app/stop_rule.h"
#include "app/training_time.h"
#include "data/class_list.h"
#include "data/dataset.h"
#include "data/normalization.h"
#include "data/text_file.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/batch_scoring.h"
#include "net/class_statistics.h"
#include "net/fitness.h"
#include "net/network.h"
#include "net/network_file.h"
#include "net/normalize_dataset.h"
#include "net/propagate.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

const char* const bestNetworkPath = "maxacur.nn";
const char* const tracePath = "macurtrace.txt";
const char* const setListingPath = "dbgsets.txt";

// What one training run keeps besides the process-wide settings.
struct TrainingRun {
  explicit TrainingRun(RunSettings& runSettings) : settings(runSettings) {}

  RunSettings& settings;
  TrainingOptions options;
  DataSet training;
  DataSet validation;
  DataSet test;
  bool carveValidation = false;
  bool carveTest = false;
  std::vector<float> work;  // forward-pass scratch of the current network
  BatchScorer scorer;        // the scoring pass: block passes on every thread, neuron cache
  std::vector<Organism*> newborns;

  int64_t startTime = 0;
  std::FILE* trace = nullptr;  // nullptr when the trace file could not be created
  StopRule stopRule;
  float bestValidationFitness = 0.0f;
  int32_t bestValidationEpoch = 0;
  ClassStatistics bestValidationStatistics;
  // The best Organism of the latest scoring pass, as a copy: the same epoch's
  // culling may remove the original when fitness values tie.
  Organism best;
  bool haveBest = false;
  // Set once this run has written "maxacur.nn": a file of that name left by an
  // earlier run is never reported as this run's best.
  bool wroteBest = false;
};

// Scores the current network on set and leaves its class means in the settings.
EvaluationResult evaluate(TrainingRun& run, const DataSet& set) {
  EvaluationResult result;
  evaluateNetwork(*run.settings.network, set, run.options.TH, run.settings.validationType,
                  run.work.data(), result);
  run.settings.meanOutput1 = result.meanOutput1;
  run.settings.meanOutput2 = result.meanOutput2;
  return result;
}

// Makes network the current one and sizes the forward-pass scratch for it.
void useNetwork(TrainingRun& run, std::unique_ptr<Network> network) {
  run.settings.network = std::move(network);
  run.work.assign(propagateWorkSize(*run.settings.network), 0.0f);
}

int32_t classSize(const DataSet& set, size_t list) {
  return list < set.classIndex.size() ? static_cast<int32_t>(set.classIndex[list].size()) : 0;
}

// ---- Phase 1: the validation and test lists -------------------------------

enum class CheckList { NotOpened, Empty, Unusable, Loaded };

// Loads a validation or test list (Samples keep the labels their lines give).
// A list whose Samples carry fewer than two distinct labels cannot be scored:
// it is reported and the set emptied, as if the list had not been given.
CheckList loadCheckList(TrainingRun& run, const std::string& path, DataSet& set,
                        const char* kind) {
  std::string text;
  if (!readTextFile(path, text)) {
    std::printf(" failed to open %s\n", path.c_str());
    return CheckList::NotOpened;
  }
  if (MaybeError error = loadClassList(set, text, 0, run.settings.normalizationType, run.settings.vector_length)) {
    fatal("%s", error->message.c_str());
  }
  if (set.entries.empty()) return CheckList::Empty;
  if (set.labels.size() < 2) {
    std::printf(" %s set needs samples of two classes, ignored\n", kind);
    set = DataSet();
    return CheckList::Unusable;
  }
  return CheckList::Loaded;
}

void loadCheckLists(TrainingRun& run) {
  if (!run.options.longLayout) return;
  if (run.options.hasValidationList) {
    switch (loadCheckList(run, run.options.validationPath, run.validation, "validation")) {
      case CheckList::Empty:
        run.carveValidation = true;
        break;
      case CheckList::Loaded:
        std::printf(" validation size: %d files, TH = %.2f\n",
                    static_cast<int32_t>(run.validation.entries.size()),
                    static_cast<double>(run.options.TH));
        break;
      default:
        break;
    }
  }
  if (run.options.hasTestList) {
    switch (loadCheckList(run, run.options.testPath, run.test, "test")) {
      case CheckList::Empty:
        run.carveTest = true;
        break;
      case CheckList::Loaded:
        std::printf(" test size: %d files\n", static_cast<int32_t>(run.test.entries.size()));
        break;
      default:
        break;
    }
  }
}

// ---- Phase 2: the training data -------------------------------------------

void loadTrainingData(TrainingRun& run) {
  std::printf("loading data...\n");
  std::string class1Text;
  std::string class2Text;
  const bool opened1 = readTextFile(run.options.class1Path, class1Text);
  const bool opened2 = readTextFile(run.options.class2Path, class2Text);
  if (!opened1 || !opened2) {
    fatal("failed to open %s %s files\n", run.options.class1Path.c_str(),
          run.options.class2Path.c_str());
  }
  for (const auto& [text, label] : {std::pair<const std::string&, int32_t>{class1Text, 1}, {class2Text, 2}}) {
    if (MaybeError error = loadClassList(run.training, text, label, run.settings.normalizationType,
                                         run.settings.vector_length)) {
      fatal("%s", error->message.c_str());
    }
  }

  if (run.training.entries.empty()) fatal(" no files loaded.\n");
  if (run.training.labels.size() != 2) fatal(" cls: %d loaded\n", run.training.labels.front());
  std::printf(" cls1: %d  cls2: %d  files loaded.  size: %d samples\n", classSize(run.training, 0),
              classSize(run.training, 1), run.training.entries.front()->length);
}

// ---- Phase 3: carving and listing -----------------------------------------

void carveSets(TrainingRun& run) {
  if (run.carveValidation && run.carveTest) {
    partitionSets(run.training, run.validation, 25.0f);
    partitionSets(run.training, run.test, 35.0f);  // 35 percent of what is left
  } else if (run.carveValidation) {
    partitionSets(run.training, run.validation, 50.0f);
  } else if (run.carveTest) {
    partitionSets(run.training, run.test, 50.0f);
  }
  if (!writeSetListing(run.training, run.validation, run.test, setListingPath)) {
    std::printf("failed to save %s\n", setListingPath);
  }
}

// ---- Phase 4: the network --------------------------------------------------

void loadTrainingNetwork(TrainingRun& run) {
  auto network = std::make_unique<Network>();
  loadNetwork(*network, run.options.networkPath);
  // Status 1 (weights drawn at random) trains as well as a complete file.
  if (network->status < 0) fatal("failed to load network: %s", run.options.networkPath.c_str());
  useNetwork(run, std::move(network));

  const int32_t inputs = run.settings.network->layers.front().neuronCount;
  const int32_t dimension = run.settings.vector_length;
  if (inputs > dimension) {
    fatal(" input layer neurons %d are more than data dimension %d", inputs, dimension);
  }
  if (inputs < dimension) {
    std::printf(" input layer neurons %d are less than data dimension %d\n", inputs, dimension);
  }
}

// ---- Phase 5: normalization ------------------------------------------------

void normalizeTrainingData(TrainingRun& run) {
  const int32_t type = run.settings.normalizationType;
  // Energy works on each vector while it loads; nothing to compute here.
  if (type == normalizationNone || type == normalizationEnergy) return;
  const char* name = normalizationNames(type);
  if (name != nullptr) {
    std::printf("normalizing %s...\n", name);
  } else {
    std::printf("normalizing %d...\n", type);
  }
  normalizeDataSet(run.training, run.settings.vector_length, type, *run.settings.network);
}

// ---- Phase 6: the population -----------------------------------------------

void buildPopulation(TrainingRun& run) {
  RunSettings& settings = run.settings;
  std::vector<int32_t> layerSizes;
  for (const Layer& layer : settings.network->layers) layerSizes.push_back(layer.neuronCount);
  settings.population = std::make_unique<Population>(createPopulation(
      settings.populationSize, static_cast<int32_t>(layerSizes.size()), layerSizes.data()));
  settings.population->crossoverChance = settings.crossoverChance;
  settings.population->mutationChance = settings.mutationChance;
}

// ---- Phase 7: the epoch loop -----------------------------------------------

// Scores every Organism of age 0 on the training set, storing its fitness and
// class means; older Organisms keep their scores. The scorer gives each the very
// result applyOrganism and evaluateNetwork would, on any number of threads.
void scoreNewborns(TrainingRun& run) {
  run.newborns.clear();
  for (const std::unique_ptr<Organism>& organism : run.settings.population->organisms) {
    if (organism->age == 0) run.newborns.push_back(organism.get());
  }
  if (run.newborns.empty()) return;
  Network& network = *run.settings.network;
  scoreOrganisms(run.scorer, network, run.training, run.options.TH, run.settings.validationType,
                 run.newborns.data(), run.newborns.size(), nullptr);
  // Left as scoring them one after another leaves them: the last newborn's genes
  // in the network and its class means in the settings.
  const Organism& last = *run.newborns.back();
  applyOrganism(network, last);
  run.settings.meanOutput1 = last.meanOutput1;
  run.settings.meanOutput2 = last.meanOutput2;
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

// Scores the epoch's best Organism on the validation set when there is one and
// the class means lie on either side of TH; keeps the best network so far in
// "maxacur.nn" and ends the console line either way.
void validateEpoch(TrainingRun& run, int32_t epoch, const ClassMeans& means) {
  const float TH = run.options.TH;
  if (run.validation.entries.empty() || !(means.mean2 < TH && TH < means.mean1)) {
    std::printf("\n");
    return;
  }
  Network& network = *run.settings.network;
  applyOrganism(network, run.best);
  const EvaluationResult result = evaluate(run, run.validation);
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
  if (result.fitness >= run.bestValidationFitness) {
    run.bestValidationFitness = result.fitness;
    run.bestValidationStatistics = result.statistics;
    run.bestValidationEpoch = epoch;
    // A file that cannot be written is skipped silently; a FIFO or device of
    // that name is never written.
    if (fixedOutputAllowed(bestNetworkPath) && saveNetwork(network, bestNetworkPath)) run.wroteBest = true;
  }
  const ClassStatistics& best = run.bestValidationStatistics;
  std::printf("  vld: %.2f (epoch %d) se:%.2f sp:%.2f ac:%.2f\n",
              static_cast<double>(run.bestValidationFitness), run.bestValidationEpoch,
              static_cast<double>(best.sensitivity), static_cast<double>(best.specificity),
              static_cast<double>(best.accuracy));
  if (traceLost) std::printf("failed to save %s\n", tracePath);
}

void runEpochs(TrainingRun& run) {
  run.startTime = tickMilliseconds();
  std::printf("training...\n");
  run.trace = openFixedOutput(tracePath);

  const int32_t epochs = run.options.epochs;
  if (epochs == 0) return;
  Population& population = *run.settings.population;
  // A negative count never reaches 0: such a run ends by the stop rule or the key.
  int64_t remaining = epochs;
  consoleBeginKeyPoll();
  for (;;) {
    scoreNewborns(run);
    const Organism& best = bestOrganism(population);
    run.best = best;
    run.haveBest = true;
    remaining -= 1;
    const int32_t epoch = static_cast<int32_t>(int64_t{epochs} - remaining);
    const ClassMeans means = populationMeans(population);

    if (stopRuleFires(run.stopRule)) {
      if (remaining != 0) std::printf("training done.\n");
      break;
    }
    countStableEpoch(run.stopRule, means.mean1, means.mean2, run.options.errorTolerance);

    std::printf("  epoch: %d   %.3f %.3f   pop age:%d mean[%.2f] fit:%.2f\n", epoch,
                static_cast<double>(means.mean1), static_cast<double>(means.mean2), population.age,
                static_cast<double>(population.meanAge),
                static_cast<double>(population.totalFitness));
    std::printf("  bOrg: %.3f %.3f  fit %.2f age %d ", static_cast<double>(best.meanOutput1),
                static_cast<double>(best.meanOutput2), static_cast<double>(best.fitness), best.age);
    validateEpoch(run, epoch, means);

    nextEpoch(population);  // may cull the Organism `best` refers to
    if (consolePollKey() == 'q') {
      std::printf("training stoped.\n");
      break;
    }
    if (remaining == 0) break;
  }
  consoleEndKeyPoll();
}

// ---- Phase 8: end of training ----------------------------------------------

void reportSet(TrainingRun& run, const DataSet& set, const char* name) {
  const ClassStatistics s = evaluate(run, set).statistics;
  std::printf(
      " \n %s set: %d %d\n   sensitivity: %.2f\n   specificity: %.2f\n   +predictive: %.2f\n"
      "   -predictive: %.2f\n      accuracy: %.2f\n",
      name, classSize(set, 0), classSize(set, 1), static_cast<double>(s.sensitivity),
      static_cast<double>(s.specificity), static_cast<double>(s.positivePredictive),
      static_cast<double>(s.negativePredictive), static_cast<double>(s.accuracy));
}

// Reloads the network file at path as the current network and reports it on
// the three sets. A network with more inputs than the data has (a file left by
// a run on other data) would read past every Sample: it counts as a failed load.
void reportNetwork(TrainingRun& run, const std::string& path) {
  auto network = std::make_unique<Network>();
  loadNetwork(*network, path);
  const bool usable = network->status == 0 &&
                      network->layers.front().neuronCount <= run.settings.vector_length;
  useNetwork(run, std::move(network));
  if (!usable) {
    std::printf("failed to load %s for classification\n", path.c_str());
    return;
  }
  std::printf("\nclassification results: %s\n", path.c_str());
  reportSet(run, run.training, "train");
  if (!run.validation.entries.empty()) reportSet(run, run.validation, "validation");
  if (!run.test.entries.empty()) reportSet(run, run.test, "test");
}

// Returns false when the final save failed: the reports still follow, but the run
// has lost its result.
bool finishTraining(TrainingRun& run) {
  const TrainingTime time = trainingTime(tickMilliseconds() - run.startTime);
  std::printf("training time: %02d:%02d:%02d:%03d\n", time.clock.hours, time.clock.minutes,
              time.clock.seconds, time.milliseconds);

  // The network file gets the best Organism of the last scoring pass; with no
  // epoch run it is written back as loaded.
  Network& network = *run.settings.network;
  if (run.haveBest) applyOrganism(network, run.best);
  const bool saved = saveNetwork(network, run.options.networkPath);
  if (!saved) std::printf("failed to save %s\n", run.options.networkPath.c_str());

  if (run.wroteBest) {
    reportNetwork(run, bestNetworkPath);
  } else if (pathExists(bestNetworkPath)) {
    std::printf("maxacur.nn was not written by this run, its reports are skipped\n");
  } else {
    std::printf("failed to load maxacur.nn for classification\n");
  }
  reportNetwork(run, run.options.networkPath);
  if (run.trace != nullptr) std::fclose(run.trace);
  return saved;
}

}  // namespace

int runTraining(int argc, const char* const* argv) {
  return runTrainingWith(argc, argv, ScorerSettings());
}

int runTrainingWith(int argc, const char* const* argv, const ScorerSettings& scoring) {
  // Every option is in place before the first file is read: the per-vector
  // normalization is applied while the lists load.
  RunSettings settings;
  TrainingRun run(settings);
  run.scorer.settings = scoring;  // the threads start with the first scoring pass
  run.options = readTrainingOptions(argc, argv, settings);
  if (run.options.refusal != nullptr) fatal("%s", run.options.refusal);
  // Two runs in one folder would interleave their trace and take each other's
  // "maxacur.nn"; the second one stops before it writes anything.
  if (!lockWorkingFolder()) fatal("another training run is using this folder\n");

  loadCheckLists(run);
  loadTrainingData(run);
  carveSets(run);
  loadTrainingNetwork(run);
  normalizeTrainingData(run);
  buildPopulation(run);
  runEpochs(run);
  const bool saved = finishTraining(run);
  unlockWorkingFolder();
  return saved ? 0 : 1;
}
