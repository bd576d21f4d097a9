#include "training.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/fitness.h"
#include "platform/clock.h"
#include "training/checkpoint.h"
#include "training/orchestration.h"
#include "errors.h"
#include "gil.h"
#include "text/console_text.h"
#include "network.h"
#include "records.h"
#include "training_result.h"
#include "values.h"

namespace binding {

namespace {

// A validation or test set: none, carved from the training data, or rows with
// labels (vostek.train has checked which).
struct CheckSet {
  enum Kind { none, carve, given } kind = none;
  FloatArray values;
  LabelArray labels;
};

CheckSet checkSet(const py::object& given) {
  CheckSet set;
  if (given.is_none()) return set;
  if (py::isinstance<py::str>(given)) {
    set.kind = CheckSet::carve;
    return set;
  }
  const py::tuple pair = given.cast<py::tuple>();
  set.kind = CheckSet::given;
  set.values = pair[0].cast<FloatArray>();
  set.labels = pair[1].cast<LabelArray>();
  return set;
}

// What a run tells while the GIL is released, before it becomes Python's.
struct RunEvents {
  std::vector<EpochRecord> epochs;
  std::vector<std::pair<std::string, SetReported>> reports;  // under the network's name
  std::vector<std::string> warnings;  // the sentences of the events the run goes on after
  std::string reportName;

  void hear(const TrainingEvent& event) {
    if (std::optional<std::string> warning = warningSentence(event)) warnings.push_back(*warning);
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      epochs.push_back(EpochRecord{*e, EpochValidated{}});
    } else if (const auto* e = std::get_if<EpochValidated>(&event)) {
      if (!epochs.empty()) epochs.back().validated = *e;
    } else if (const auto* e = std::get_if<ReportStarted>(&event)) {
      reportName = e->path;
    } else if (const auto* e = std::get_if<SetReported>(&event)) {
      reports.emplace_back(reportName, *e);
    }
  }
};

py::object rowsArray(const std::optional<std::vector<int64_t>>& rows) {
  if (!rows) return py::none();
  return arrayOf(*rows, {static_cast<py::ssize_t>(rows->size())});
}

const char* endName(EpochsEnd end) {
  switch (end) {
    case EpochsEnd::count: return "epochs";
    case EpochsEnd::stopRule: return "stop rule";
    case EpochsEnd::stopRequested: return "stopped";
  }
  return "";
}

TrainedRun trainedRun(const TrainingResult& result, const RunEvents& events, uint32_t seed) {
  TrainedRun out;
  out.network = *result.network;
  out.bestNetwork = result.bestNetwork;
  for (const EpochRecord& epoch : events.epochs) out.history.append(epoch);
  for (const auto& [name, report] : events.reports) {
    if (!out.reports.contains(name)) out.reports[py::str(name)] = py::dict();
    out.reports[py::str(name)][py::str(setName(report.set))] = SetReport{report};
  }
  out.ended = endName(result.ended);
  out.seed = seed;
  out.milliseconds = result.milliseconds;
  for (const SetCarved& share : result.carved) out.carved.append(py::make_tuple(share.class1, share.class2, share.moved));
  out.trainingRows = rowsArray(result.rows.training);
  out.validationRows = rowsArray(result.rows.validation);
  out.testRows = rowsArray(result.rows.test);
  out.genetic["step_level"] = result.genetic.stepLevel;
  out.genetic["restarts"] = result.genetic.restarts;
  out.genetic["growths"] = result.genetic.growths;
  out.genetic["base_size"] = result.baseSize;
  for (const std::string& warning : events.warnings) out.warnings.append(warning);
  if (result.checkpoint) out.checkpoint = py::bytes(*result.checkpoint);
  out.epochsDone = result.epochsDone;
  return out;
}

// The checkpoint a run goes on from: bytes (a TrainingResult's checkpoint) or a file's path.
std::shared_ptr<const Checkpoint> checkpointOf(const py::object& given) {
  Result<Checkpoint> checkpoint = py::isinstance<py::bytes>(given)
                                      ? decodeCheckpoint(given.cast<std::string>(), "(bytes)")
                                      : readCheckpoint(py::str(given).cast<std::string>());
  if (!checkpoint) raiseError(checkpoint.error());
  return std::make_shared<const Checkpoint>(std::move(*checkpoint));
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

// Returns hook(epoch)'s truth (true: stop the run). The call holds its Python objects in plain
// pointers: when the interpreter ends the thread inside the hook, the unwinding
// that follows passes no frame that would drop them without the GIL.
bool truthOf(const py::object& hook, const EpochRecord& epoch) {
  PyObject* const argument = py::cast(epoch).release().ptr();
  PyObject* const answer = PyObject_CallFunctionObjArgs(hook.ptr(), argument, nullptr);
  Py_DECREF(argument);
  if (answer == nullptr) throw py::error_already_set();
  const int truth = PyObject_IsTrue(answer);
  Py_DECREF(answer);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

TrainedRun train(const FloatArray& class1, const FloatArray& class2, const Network& given, int32_t epochs,
               int32_t population, int32_t crossover, int32_t mutation, int32_t normalization, int32_t fitness,
               float threshold, float tolerance, const py::object& validationGiven, const py::object& testGiven,
               const py::object& seedGiven, const py::object& hook, int32_t threads, const py::object& weightsGiven,
               const py::object& operatorsGiven, const py::object& checkpointPath, int32_t checkpointEvery,
               const py::object& resume) {
  const Network start = filled(given);  // another thread may change the object meanwhile
  if (start.layers.size() < 2) raise(PyExc_ValueError, "the network is not usable");
  matrixShape(class1, "X1");
  matrixShape(class2, "X2");
  const CheckSet validation = checkSet(validationGiven);
  const CheckSet test = checkSet(testGiven);
  const bool fixedSeed = !seedGiven.is_none();
  const uint32_t seed = fixedSeed ? seedGiven.cast<uint32_t>() : 0;
  // One weight per row of X1, then X2; None: the unweighted fitness.
  const bool weighted = !weightsGiven.is_none();
  const FloatArray weights = weighted ? weightsGiven.cast<FloatArray>() : FloatArray();

  TrainingRequest request;
  request.settings.epochs = epochs;
  request.settings.populationSize = population;
  request.settings.crossoverChance = crossover;
  request.settings.mutationChance = mutation;
  request.settings.normalization = normalization;
  request.settings.fitness = fitness;
  request.settings.TH = threshold;
  request.settings.errorTolerance = tolerance;
  request.settings.operators = operatorsOf(operatorsGiven);
  request.scoring.threads = threads;  // the results are the same on any number
  if (fixedSeed) request.seedClock = [seed] { return seed; };
  // Checkpoints: a file when a path is given, and always the state as the epochs end.
  request.checkpoint.keep = true;
  if (!checkpointPath.is_none()) request.checkpoint.path = py::str(checkpointPath).cast<std::string>();
  request.checkpoint.every = checkpointEvery;
  if (!resume.is_none()) {
    request.checkpoint.resume = checkpointOf(resume);
    request.checkpoint.resumePath = py::isinstance<py::bytes>(resume) ? "(bytes)"
                                                                       : py::str(resume).cast<std::string>();
  }

  RunEvents events;
  std::exception_ptr raised;
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) { events.hear(event); };
  // Once per epoch, after its epoch step, as the command line reads its key: the
  // hook sees the epoch, Ctrl-C is noticed, and either may end the run.
  observer.stopRequested = [&] {
    return withGil([&] {
      try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        return !hook.is_none() && !events.epochs.empty() && truthOf(hook, events.epochs.back());
      } catch (abi::__forced_unwind&) {
        throw;  // the interpreter ends this thread, in the hook: the run ends with it
      } catch (...) {
        raised = std::current_exception();
        return true;
      }
    });
  };
  // A raised hook or Ctrl-C drops the run: its networks are never seen.
  observer.abandon = [&] { return static_cast<bool>(raised); };

  // Each block under its argument's name, which the engine's errors give.
  auto rows = [](const FloatArray& values, const int32_t* labels, const char* name) {
    return RowBlock{values.data(), static_cast<size_t>(values.shape(0)), static_cast<int32_t>(values.shape(1)), labels,
                    name};
  };
  auto checkRows = [&](const CheckSet& given, const char* name) {
    if (given.kind == CheckSet::carve) return CheckRows{CheckRowsKind::carve, RowBlock{}};
    if (given.kind == CheckSet::none) return CheckRows{};
    return CheckRows{CheckRowsKind::given, rows(given.values, given.labels.data(), name)};
  };
  ArraySource source;
  source.class1 = rows(class1, nullptr, "X1");
  source.class2 = rows(class2, nullptr, "X2");
  source.validation = checkRows(validation, "validation X");
  source.test = checkRows(test, "test X");
  source.network = start;
  source.weights = weighted ? weights.data() : nullptr;
  std::optional<Result<TrainingResult>> result;
  withoutGil([&] {
    // As the program entry does before anything else.
    request.firstSeed = fixedSeed ? seed : calendarSeconds();
    result = runTraining(request, source, MemorySink{}, observer);
  });
  if (raised) std::rethrow_exception(raised);
  if (!*result) raiseError(result->error());
  const uint32_t took = request.checkpoint.resume ? request.checkpoint.resume->startSeed : request.firstSeed;
  return trainedRun(**result, events, took);
}

}  // namespace

void bindTraining(py::module_& m) {
  bindTrainingResult(m);
  py::dict fitnessNames;
  for (int32_t code = 0; fitnessMeasureName(code) != nullptr; ++code)
    fitnessNames[py::int_(code)] = fitnessMeasureName(code);
  m.attr("FITNESS") = fitnessNames;

  m.def("train", &train, py::arg("X1"), py::arg("X2"), py::arg("network"), py::arg("epochs"), py::arg("population"),
        py::arg("crossover"), py::arg("mutation"), py::arg("normalization"), py::arg("fitness"), py::arg("threshold"),
        py::arg("tolerance"), py::arg("validation"), py::arg("test"), py::arg("seed"), py::arg("hook"),
        py::arg("threads"), py::arg("sample_weight") = py::none(), py::arg("operators") = py::none(),
        py::arg("checkpoint") = py::none(), py::arg("checkpoint_every") = 0, py::arg("resume") = py::none(),
        "The training run of mode \"t\" on arrays; see vostek.train.");
}

}  // namespace binding
