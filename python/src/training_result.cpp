/*
 * Shows a finished run to Python as a class of read-only attributes and carries it through pickle
 * as a flat tuple. trainedRunState packs the fields and trainedRunOf unpacks them by index, so the
 * two must agree position by position. __reduce__ gives pickle that tuple together with a function
 * found by name in vostek.training, which is called with it on loading.
 */
#include "training_result.h"

#include <pybind11/stl.h>

#include "errors.h"

namespace binding {

namespace {

// This order is the pickle format: moving or inserting a field breaks stored results, so a new one
// belongs at the end, with its tuple size accepted in trainedRunOf. An empty bestNetwork travels
// as None.
py::tuple trainedRunState(const TrainedRun& r) {
  return py::make_tuple(r.network, r.bestNetwork, r.history, r.reports, r.ended, r.seed, r.milliseconds, r.carved,
                        r.trainingRows, r.validationRows, r.testRows, r.genetic, r.warnings, r.checkpoint,
                        r.epochsDone);
}

TrainedRun trainedRunOf(const py::tuple& t) {
  // 13 fields: pickled before results carried their checkpoint.
  if (t.size() != 13 && t.size() != 15) raise(PyExc_ValueError, "not the state of a TrainingResult");
  // Each cast below throws when its element has another type, so a malformed tuple yields no
  // half-filled result.
  TrainedRun r;
  r.network = t[0].cast<Network>();
  r.bestNetwork = t[1].cast<std::optional<Network>>();
  r.history = t[2].cast<py::list>();
  r.reports = t[3].cast<py::dict>();
  r.ended = t[4].cast<std::string>();
  r.seed = t[5].cast<uint32_t>();
  r.milliseconds = t[6].cast<int64_t>();
  r.carved = t[7].cast<py::list>();
  // The three row fields stay plain Python objects because each may be None instead of an array;
  // they are taken over unchecked.
  r.trainingRows = t[8];
  r.validationRows = t[9];
  r.testRows = t[10];
  r.genetic = t[11].cast<py::dict>();
  r.warnings = t[12].cast<py::list>();
  // A tuple of 13 ends at index 12, the warnings, so reading t[13] would fail; its checkpoint
  // stays None and its epochsDone 0, the defaults of TrainedRun.
  if (t.size() == 15) {
    r.checkpoint = t[13];
    r.epochsDone = t[14].cast<int32_t>();
  }
  return r;
}

}  // namespace

// Without a bound constructor, Python code cannot create the class directly. Read-only means an
// attribute cannot be reassigned; the lists and dicts behind it are the run's own objects and can
// still be changed in place.
void bindTrainingResult(py::module_& m) {
  py::class_<TrainedRun>(m, "TrainingResult", R"(What vostek.train returns.

network: the final network (the best Organism of the last epoch), as "net.nn" holds it.
best_network: the network of the best validation pass, as "maxacur.nn" holds it;
    None when no validation pass ran.
history: one Epoch per epoch the console prints a line for.
reports: {"best": ..., "final": ...}, each {"training": SetReport, "validation": ...,
    "test": ...} for the sets that have Samples (the closing reports); "best" only
    with a best_network.
ended: "epochs" (the count ran out), "stop rule" (the class means stayed within the
    tolerance) or "stopped" (on_epoch returned False).
seed: the seed the run took (the calendar clock when seed was None).
milliseconds: the training time.
carved: (class 1, class 2, moved) for each carve, in order (validation, then test).
training_rows: the rows of np.vstack([X1, X2]) the training set kept, in slot order;
validation_rows, test_rows: the rows carved into these sets (None unless carved).
genetic: the counters of operators beyond the tool's (step_level, restarts, growths)
    and the population's base size at the end.
warnings: the warnings the run gave (vostek.train warns each).
checkpoint: the run's state as its epochs ended (bytes): vostek.train(..., resume=it)
    goes on from there exactly as this run would have gone on.
epochs_done: the epochs whose epoch step ran, those of a resumed checkpoint included.)")
      .def_readonly("network", &TrainedRun::network)
      .def_readonly("best_network", &TrainedRun::bestNetwork)
      .def_readonly("history", &TrainedRun::history)
      .def_readonly("reports", &TrainedRun::reports)
      .def_readonly("ended", &TrainedRun::ended)
      .def_readonly("seed", &TrainedRun::seed)
      .def_readonly("milliseconds", &TrainedRun::milliseconds)
      .def_readonly("carved", &TrainedRun::carved)
      .def_readonly("training_rows", &TrainedRun::trainingRows)
      .def_readonly("validation_rows", &TrainedRun::validationRows)
      .def_readonly("test_rows", &TrainedRun::testRows)
      .def_readonly("genetic", &TrainedRun::genetic)
      .def_readonly("warnings", &TrainedRun::warnings)
      .def_readonly("checkpoint", &TrainedRun::checkpoint)
      .def_readonly("epochs_done", &TrainedRun::epochsDone)
      // The estimator pickles its result with it; every protocol rebuilds it
      // through one module function, as a Network.
      .def("__reduce__", [](const TrainedRun& r) {
        // Pickle stores a function as its module and name, so vostek.training must keep this name
        // for stored results to load.
        return py::make_tuple(py::module_::import("vostek.training").attr("_training_result_from_state"),
                              py::make_tuple(trainedRunState(r)));
      });
  m.def("_training_result_from_state", &trainedRunOf, py::arg("state"),
        "Rebuilds a pickled TrainingResult from its state.");
}

}  // namespace binding
