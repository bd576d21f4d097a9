#include "training/orchestration.h"

#include <unordered_map>
#include <utility>

#include "training/memory_report.h"
#include "training/training_run.h"

namespace {

// The error every process of the run ends with (the local one for a process alone).
MaybeError agreed(const TrainingRun& run, const MaybeError& local) {
  return run.peers.agreeOnError ? run.peers.agreeOnError(local) : local;
}

// The lists, in the command line's order: the validation and test lists, the
// class lists, the data check, carving, this process's share of the values, the network file.
MaybeError loadFromLists(TrainingRun& run, const ListSource& source, const TrainingObserver& observer) {
  if (source.validationPath || source.testPath) {
    const std::string* validation = source.validationPath ? &*source.validationPath : nullptr;
    const std::string* test = source.testPath ? &*source.testPath : nullptr;
    if (MaybeError error = agreed(run, loadCheckLists(run, validation, test, observer))) return error;
  }
  if (MaybeError error = agreed(run, loadTrainingLists(run, source.class1Path, source.class2Path, observer))) {
    return error;
  }
  if (run.peers.agreeOnData) {
    if (MaybeError error = run.peers.agreeOnData(loadedSets(run))) return error;
  }
  carveSets(run, observer);
  if (MaybeError error = agreed(run, loadShareValues(run))) return error;
  if (run.peers.agreeOnNetworkFile) {
    if (MaybeError error = run.peers.agreeOnNetworkFile(source.networkPath)) return error;
  }
  return agreed(run, loadTrainingNetwork(run, source.networkPath, observer));
}

// Adds a given validation or test set, as a list of that kind is loaded: rows
// without entries ask for carving, rows of fewer than two labels are told
// unusable and left out.
MaybeError addCheckRows(TrainingRun& run, const CheckRows& given, SampleStore& store, DataSet& set, bool& carve,
                        CheckListKind kind, const char* name, const TrainingObserver& observer) {
  if (given.kind == CheckRowsKind::carve) carve = true;
  if (given.kind != CheckRowsKind::given) return std::nullopt;
  const RowBlock& rows = given.rows;
  if (MaybeError error = addRowSamples(set, store, rows.values, rows.rows, rows.length, rows.labels, 0,
                                       rows.name != nullptr ? rows.name : name,
                                       run.settings.normalization, run.vector_length)) {
    return error;
  }
  if (set.entries.empty()) {
    carve = true;
  } else if (set.labels.size() < 2) {
    tell(observer, CheckListUnusable{kind});
    set = DataSet();
  }
  return std::nullopt;
}

// The arrays, in the lists' order: the validation and test rows, the class rows,
// the data check, carving, the network.
MaybeError loadFromArrays(TrainingRun& run, const ArraySource& source, const TrainingObserver& observer) {
  SampleStore& store = run.samples;
  if (MaybeError error = addCheckRows(run, source.validation, store, run.validation, run.carveValidation,
                                      CheckListKind::validation, "validation", observer)) {
    return error;
  }
  if (MaybeError error =
          addCheckRows(run, source.test, store, run.test, run.carveTest, CheckListKind::test, "test", observer)) {
    return error;
  }
  tell(observer, LoadingData{});
  auto addClass = [&](const RowBlock& rows, int32_t label, const char* name) {
    return addRowSamples(run.training, store, rows.values, rows.rows, rows.length, nullptr, label,
                         rows.name != nullptr ? rows.name : name,
                         run.settings.normalization, run.vector_length);
  };
  if (MaybeError error = addClass(source.class1, 1, "class1")) return error;
  if (MaybeError error = addClass(source.class2, 2, "class2")) return error;
  if (source.weights != nullptr) {  // before carving: the weights travel with their Samples
    for (size_t i = 0; i < run.training.entries.size(); ++i) run.training.entries[i]->weight = source.weights[i];
    run.training.weighted = true;
  }
  if (MaybeError error = checkTrainingData(run, observer)) return error;
  carveSets(run, observer);
  return useTrainingNetwork(run, source.network, observer);
}

MaybeError loadSource(TrainingRun& run, const TrainingSource& source, const TrainingObserver& observer) {
  if (const auto* lists = std::get_if<ListSource>(&source)) return loadFromLists(run, *lists, observer);
  return loadFromArrays(run, std::get<ArraySource>(source), observer);
}

// The network file is the first process's to write; every process ends with its outcome.
void finishInFiles(TrainingRun& run, const FilesSink& sink, const TrainingObserver& observer, TrainingResult& result) {
  bool saved = !run.peers.first || saveTrainedNetwork(run, sink.networkPath, observer);
  if (run.peers.shareFlag) run.peers.shareFlag(saved);
  result.saved = saved;
  reportTraining(run, NetworkFiles{sink.networkPath}, observer);
}

// The networks as the files would hold them, reported as the files are.
void finishInMemory(TrainingRun& run, const TrainingObserver& observer, TrainingResult& result) {
  HeldNetworks held;
  held.final = reloadedNetwork(run.network);
  if (run.keeper.have) held.best = reloadedNetwork(run.keeper.network);
  result.network = held.final;
  result.bestNetwork = held.best;
  reportTraining(run, std::move(held), observer);
}

// The rows of the loaded training data that set holds, in slot order.
std::vector<int64_t> rowsOf(const DataSet& set, const std::unordered_map<const Sample*, int64_t>& rows) {
  std::vector<int64_t> found;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;
    const auto row = rows.find(sample);
    if (row != rows.end()) found.push_back(row->second);
  }
  return found;
}

// What the run tells beyond its networks.
void describeRun(const TrainingRun& run, TrainingResult& result) {
  result.ended = run.ended;
  result.milliseconds = run.milliseconds;
  result.carved = run.carved;
  result.genetic = run.genetic;
  result.baseSize = run.population.baseSize;
  std::unordered_map<const Sample*, int64_t> rows;
  for (size_t i = 0; i < run.loadedOrder.size(); ++i) rows.emplace(run.loadedOrder[i], static_cast<int64_t>(i));
  result.rows.training = rowsOf(run.training, rows);
  if (run.carveValidation) result.rows.validation = rowsOf(run.validation, rows);
  if (run.carveTest) result.rows.test = rowsOf(run.test, rows);
}

}  // namespace

Result<TrainingResult> runTraining(const TrainingRequest& request, const TrainingSource& source,
                                   const TrainingSink& sink, const TrainingObserver& observer) {
  TrainingRun run(request);
  return runTrainingSteps(run, source, sink, observer);
}

Result<TrainingResult> runTrainingSteps(TrainingRun& run, const TrainingSource& source, const TrainingSink& sink,
                                        const TrainingObserver& observer) {
  TrainingResult result;
  // Settings no genetic optimizer can run end the run before its first step.
  if (MaybeError refusal = refusalOf(run.settings)) return *refusal;
  if (std::holds_alternative<MemorySink>(sink)) run.outputs = TrainingOutputs{"", "", ""};
  if (run.checkpoint.resume) {
    // The same carving as the run it goes on: the generator starts where that one's did.
    run.random.state = run.checkpoint.resume->startSeed;
    if (MaybeError error = checkpointSettingsDiffer(*run.checkpoint.resume, run.settings, run.checkpoint.resumePath)) return *error;
  }
  run.startSeed = run.random.state;
  if (MaybeError error = loadSource(run, source, observer)) return *error;
  normalizeTrainingData(run, observer);
  if (run.checkpoint.resume || !run.checkpoint.path.empty() || run.checkpoint.keep) fingerprintData(run);
  if (run.checkpoint.resume) {
    if (MaybeError error = agreed(run, checkpointRunDiffers(*run.checkpoint.resume, run, run.checkpoint.resumePath))) return *error;
    restorePopulation(run);
  } else {
    buildPopulation(run);
  }
  runEpochs(run, observer);
  finishEpochs(run, observer);
  describeRun(run, result);
  result.checkpoint = std::move(run.kept);
  result.epochsDone = run.epochsDone;
  if (observer.abandon && observer.abandon()) return result;
  if (const auto* files = std::get_if<FilesSink>(&sink)) {
    finishInFiles(run, *files, observer, result);
  } else {
    finishInMemory(run, observer, result);
  }
  result.lostBest = run.keeper.lost;
  return result;
}
