#include "training.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "net/fitness.h"
#include "platform/clock.h"
#include "training/orchestration.h"
#include "errors.h"
#include "text/console_text.h"
#include "network.h"
#include "records.h"
#include "values.h"

namespace binding {

namespace {

// A validation or test set: none, carved from the training data, or rows with labels.
struct CheckSet {
  enum Kind { none, carve, given } kind = none;
  FloatArray values;
  LabelArray labels;
};

CheckSet checkSet(const py::object& given, const char* what) {
  CheckSet set;
  if (given.is_none()) return set;
  if (py::isinstance<py::str>(given)) {
    if (given.cast<std::string>() != "carve")
      raise(PyExc_ValueError, std::string(what) + " is None, \"carve\" or (X, y)");
    set.kind = CheckSet::carve;
    return set;
  }
  const py::tuple pair = given.cast<py::tuple>();
  if (pair.size() != 2) raise(PyExc_ValueError, std::string(what) + " is None, \"carve\" or (X, y)");
  set.kind = CheckSet::given;
  set.values = pair[0].cast<FloatArray>();
  set.labels = pair[1].cast<LabelArray>();
  const size_t rows = matrixShape(set.values, what).first;
  if (set.labels.ndim() != 1 || static_cast<size_t>(set.labels.shape(0)) != rows) {
    raise(PyExc_ValueError, std::string(what) + ": y needs one label per row of X");
  }
  return set;
}

struct ReportRecord {
  std::string network;
  SetReported report;
};

// What a run tells, gathered while the GIL is released.
struct RunRecord {
  std::vector<EpochRecord> epochs;
  std::vector<ReportRecord> reports;
  std::vector<SetCarved> carved;
  std::vector<std::string> warnings;  // the sentences of the events the run goes on after
  std::string ended = "epochs";
  int64_t milliseconds = 0;
  std::string reportName;
};

// The rows of the training arrays (class 1 rows first, then class 2) that a set holds, in slot order.
py::array_t<int64_t> sourceRows(const DataSet& set, const std::unordered_map<const Sample*, int64_t>& rows) {
  std::vector<int64_t> found;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;
    const auto row = rows.find(sample);
    if (row != rows.end()) found.push_back(row->second);
  }
  py::array_t<int64_t> out(static_cast<py::ssize_t>(found.size()));
  if (!found.empty()) std::memcpy(out.mutable_data(), found.data(), found.size() * sizeof(int64_t));
  return out;
}

// The operators a dict names ({"selection": "tournament", ...}); None: the tool's.
GeneticOperators operatorsOf(const py::object& given) {
  GeneticOperators ops;
  if (given.is_none()) return ops;
  auto name = [](const py::handle& value, const char* key, auto parse, auto& out) {
    const std::string text = py::str(value).cast<std::string>();
    if (!py::isinstance<py::str>(value) || !parse(text, out)) {
      raise(PyExc_ValueError, std::string("unknown ") + key + " " + py::repr(value).cast<std::string>());
    }
  };
  for (const auto& [keyObject, value] : given.cast<py::dict>()) {
    const std::string key = py::str(keyObject).cast<std::string>();
    if (key == "selection") {
      name(value, "selection", selectionNamed, ops.selection);
    } else if (key == "crossover_operator") {
      name(value, "crossover_operator", crossoverNamed, ops.crossover);
    } else if (key == "mutation_operator") {
      name(value, "mutation_operator", mutationNamed, ops.mutation);
    } else if (key == "step_rule") {
      name(value, "step_rule", stepRuleNamed, ops.stepRule);
    } else if (key == "stagnation") {
      name(value, "stagnation", stagnationNamed, ops.stagnation);
    } else if (key == "tournament_size") {
      ops.tournamentSize = value.cast<int32_t>();
    } else if (key == "elitism") {
      ops.elitism = value.cast<int32_t>();
    } else if (key == "step_size") {
      ops.stepSize = value.cast<float>();
    } else if (key == "patience") {
      ops.patience = value.cast<int32_t>();
    } else if (key == "growth_limit") {
      ops.growthLimit = value.cast<int32_t>();
    } else {
      raise(PyExc_ValueError, "unknown operator setting " + key);
    }
  }
  const std::string refusal = operatorsRefusal(ops);
  if (!refusal.empty()) raise(PyExc_ValueError, refusal);
  return ops;
}

py::dict train(const FloatArray& class1, const FloatArray& class2, const Network& given, int32_t epochs,
               int32_t population, int32_t crossover, int32_t mutation, int32_t normalization, int32_t fitness,
               float threshold, float tolerance, const py::object& validationGiven, const py::object& testGiven,
               const py::object& seedGiven, const py::object& hook, int32_t threads, const py::object& weightsGiven,
               const py::object& operatorsGiven) {
  if (threads < 1) raise(PyExc_ValueError, "threads must be at least 1");
  TrainingSettings asked;
  asked.populationSize = population;
  asked.mutationChance = mutation;
  if (MaybeError refusal = refusalOf(asked)) raiseError(*refusal);
  const Network start = filled(given);  // another thread may change the object meanwhile
  if (start.layers.size() < 2) raise(PyExc_ValueError, "the network is not usable");
  const auto [rows1, length1] = matrixShape(class1, "X1");
  const auto [rows2, length2] = matrixShape(class2, "X2");
  const CheckSet validation = checkSet(validationGiven, "validation");
  const CheckSet test = checkSet(testGiven, "test");
  const bool fixedSeed = !seedGiven.is_none();
  const uint32_t seed = fixedSeed ? seedGiven.cast<uint32_t>() : 0;
  // One weight per row of X1, then X2; None: the unweighted fitness.
  const bool weighted = !weightsGiven.is_none();
  const FloatArray weights = weighted ? weightsGiven.cast<FloatArray>() : FloatArray();
  if (weighted && (weights.ndim() != 1 || static_cast<size_t>(weights.shape(0)) != rows1 + rows2)) {
    raise(PyExc_ValueError, "sample_weight needs one weight per row of X1 and X2");
  }
  for (py::ssize_t i = 0; weighted && i < weights.shape(0); ++i) {
    if (!(weights.data()[i] >= 0.0f && std::isfinite(weights.data()[i]))) {
      raise(PyExc_ValueError, "sample_weight holds finite weights of 0 or more");
    }
  }

  TrainingRun run;
  run.settings.epochs = epochs;
  run.settings.populationSize = population;
  run.settings.crossoverChance = crossover;
  run.settings.mutationChance = mutation;
  run.settings.normalization = normalization;
  run.settings.fitness = fitness;
  run.settings.TH = threshold;
  run.settings.errorTolerance = tolerance;
  run.settings.operators = operatorsOf(operatorsGiven);
  run.scoring.threads = threads;  // the results are the same on any number
  if (fixedSeed) run.seedClock = [seed] { return seed; };

  RunRecord record;
  std::exception_ptr raised;
  uint32_t firstSeed = seed;
  std::unordered_map<const Sample*, int64_t> trainingRows;

  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) {
    if (std::optional<std::string> warning = warningSentence(event)) record.warnings.push_back(*warning);
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      record.epochs.push_back(EpochRecord{*e, EpochValidated{}});
    } else if (const auto* e = std::get_if<EpochValidated>(&event)) {
      if (!record.epochs.empty()) record.epochs.back().validated = *e;
    } else if (const auto* e = std::get_if<SetReported>(&event)) {
      record.reports.push_back(ReportRecord{record.reportName, *e});
    } else if (const auto* e = std::get_if<ReportStarted>(&event)) {
      record.reportName = e->path;
    } else if (const auto* e = std::get_if<SetCarved>(&event)) {
      record.carved.push_back(*e);
    } else if (std::holds_alternative<TrainingDataLoaded>(event)) {
      // Told once the class rows are in, before any is carved away: class 1 rows first.
      int64_t row = 0;
      for (const Sample* sample : run.training.entries) trainingRows.emplace(sample, row++);
    } else if (std::holds_alternative<StopRuleReached>(event)) {
      record.ended = "stop rule";
    } else if (std::holds_alternative<StopRequested>(event)) {
      record.ended = "stopped";
    } else if (const auto* e = std::get_if<TrainingTimed>(&event)) {
      record.milliseconds = e->milliseconds;
    }
  };
  // Once per epoch, after its epoch step, as the command line reads its key: the
  // hook sees the epoch, Ctrl-C is noticed, and either may end the run.
  observer.stopRequested = [&] {
    py::gil_scoped_acquire acquire;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!hook.is_none() && !record.epochs.empty()) return py::bool_(hook(record.epochs.back())).cast<bool>();
    } catch (...) {
      raised = std::current_exception();
      return true;
    }
    return false;
  };
  // A raised hook or Ctrl-C drops the run: its networks are never seen.
  observer.abandon = [&] { return static_cast<bool>(raised); };

  auto rows = [](const FloatArray& values, size_t count, int32_t length, const int32_t* labels) {
    return RowBlock{values.data(), count, length, labels};
  };
  auto checkRows = [&](const CheckSet& given) {
    if (given.kind == CheckSet::carve) return CheckRows{CheckRowsKind::carve, RowBlock{}};
    if (given.kind == CheckSet::none) return CheckRows{};
    return CheckRows{CheckRowsKind::given, rows(given.values, static_cast<size_t>(given.values.shape(0)),
                                                static_cast<int32_t>(given.values.shape(1)), given.labels.data())};
  };
  ArraySource source;
  source.class1 = rows(class1, rows1, length1, nullptr);
  source.class2 = rows(class2, rows2, length2, nullptr);
  source.validation = checkRows(validation);
  source.test = checkRows(test);
  source.network = start;
  source.weights = weighted ? weights.data() : nullptr;
  std::optional<Result<TrainingResult>> result;
  {
    py::gil_scoped_release release;
    // As the program entry does before anything else.
    if (!fixedSeed) firstSeed = calendarSeconds();
    run.random.state = firstSeed;
    result = runTraining(run, source, MemorySink{}, observer);
  }
  if (raised) std::rethrow_exception(raised);
  if (!*result) raiseError(result->error());

  py::list history;
  for (const EpochRecord& epoch : record.epochs) history.append(epoch);
  py::list reports;
  for (const ReportRecord& report : record.reports) {
    reports.append(py::make_tuple(report.network, setName(report.report.set), SetReport{report.report}));
  }
  py::list carved;
  for (const SetCarved& share : record.carved) carved.append(py::make_tuple(share.class1, share.class2, share.moved));

  py::dict out;
  const TrainingResult& trained = **result;
  out["network"] = *trained.network;
  out["best_network"] = trained.bestNetwork ? py::cast(*trained.bestNetwork) : py::none();
  out["history"] = history;
  out["reports"] = reports;
  out["carved"] = carved;
  out["warnings"] = record.warnings;
  out["ended"] = record.ended;
  out["milliseconds"] = record.milliseconds;
  out["seed"] = firstSeed;
  py::dict genetic;
  genetic["step_level"] = run.genetic.stepLevel;
  genetic["restarts"] = run.genetic.restarts;
  genetic["growths"] = run.genetic.growths;
  genetic["base_size"] = run.population.baseSize;
  out["genetic"] = genetic;
  out["training_rows"] = sourceRows(run.training, trainingRows);
  out["validation_rows"] = run.carveValidation ? py::object(sourceRows(run.validation, trainingRows)) : py::none();
  out["test_rows"] = run.carveTest ? py::object(sourceRows(run.test, trainingRows)) : py::none();
  return out;
}

}  // namespace

void bindTraining(py::module_& m) {
  py::dict fitnessNames;
  for (int32_t code = 0; fitnessMeasureName(code) != nullptr; ++code)
    fitnessNames[py::int_(code)] = fitnessMeasureName(code);
  m.attr("FITNESS") = fitnessNames;

  m.def("train", &train, py::arg("X1"), py::arg("X2"), py::arg("network"), py::arg("epochs"), py::arg("population"),
        py::arg("crossover"), py::arg("mutation"), py::arg("normalization"), py::arg("fitness"), py::arg("threshold"),
        py::arg("tolerance"), py::arg("validation"), py::arg("test"), py::arg("seed"), py::arg("hook"),
        py::arg("threads"), py::arg("sample_weight") = py::none(), py::arg("operators") = py::none(),
        "The training run of mode \"t\" on arrays; see vostek.train.");}

}  // namespace binding
