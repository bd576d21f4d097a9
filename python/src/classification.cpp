/*
 * Turns float outputs into numpy arrays, class decisions and tallies for Python, and runs
 * classification either on a matrix in memory or on a list file. Both kinds of run follow one
 * path: Python arguments become C++ values, the engine works inside withoutGil while an observer
 * notes a too narrow input layer in a local variable, and errors, warnings and Python objects are
 * made once the GIL is held again. The decisions over finished outputs run no engine job and keep
 * the GIL throughout.
 */
#include "classification.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/fitness.h"
#include "training/classification_run.h"
#include "errors.h"
#include "gil.h"
#include "text/console_text.h"
#include "network.h"
#include "values.h"

namespace binding {

namespace {

// The run gets pointers into the numpy buffers and writes its outputs straight into the array that
// is returned, so no result is copied at the end. For X of 3 rows and 5 columns, the array
// returned has 3 floats.
py::array_t<float> predict(const Network& given, const FloatArray& values, int32_t normalization,
                           const py::object& threadsGiven) {
  // A Python object is read here, so this has to come before the GIL is released.
  const int32_t threads = threadCount(threadsGiven);
  ClassificationRows source;
  source.network = filled(given);  // another thread may change the object meanwhile
  if (source.network.status != networkComplete) {
    raise(PyExc_ValueError, "the network has no weights yet: train it, or set its weights");
  }
  // Both numbers come from one call: rows sizes the output array below, and length tells the
  // engine where each row of the flat buffer ends.
  std::tie(source.rows, source.length) = matrixShape(values, "X");
  source.values = values.data();
  // A numpy array can be created only with the GIL held, so it is allocated before the run, and
  // the engine sees just its raw pointer.
  py::array_t<float> outputs(static_cast<py::ssize_t>(source.rows));
  source.outputs = outputs.mutable_data();
  source.threads = threads;
  // Filled from inside the block that runs without the GIL. The observer copies the event because
  // a Python warning cannot be issued there.
  std::optional<InputLayerNarrower> narrower;
  std::optional<Result<ClassificationResult>> result;
  withoutGil([&] {
    ClassificationRun run;
    run.normalization = normalization;
    ClassificationObserver observer;
    observer.event = [&](const ClassificationEvent& event) {
      if (const auto* e = std::get_if<InputLayerNarrower>(&event)) narrower = *e;
    };
    // source is moved from here and must not be read afterwards; outputs and values stay owned by
    // this function and its caller, which keeps the pointers handed over valid during the run.
    result = runClassification(run, std::move(source), observer);
  });
  // The error is tested before the warning, so a failed run raises its own exception and no
  // warning about the width.
  if (!*result) raiseError(result->error());
  if (narrower) {
    // Mode "r" goes on too: the network takes the first values of each vector.
    const std::string message = *warningSentence(*narrower);
    // A nonzero return means that the warning filters turned the warning into an exception. It is
    // already set in the interpreter, so it is thrown on and the outputs are dropped.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  }
  return outputs;
}

// ConfusionCounts of the labelled outputs at TH, each decided by decideClass: labels
// other than 1 and 2 count nowhere. ValueError when the arrays differ in length.
ConfusionCounts confusionCountsOf(const FloatArray& outputs, const LabelArray& labels, float threshold) {
  // The dimensions are tested first because shape(0) is valid only on an array that has a first
  // axis. Equal lengths let the loop below index both buffers with one i.
  if (outputs.ndim() != 1 || labels.ndim() != 1 || outputs.shape(0) != labels.shape(0)) {
    raise(PyExc_ValueError, "outputs and labels are 1-D arrays of one length");
  }
  ConfusionCounts counts;
  const float* out = outputs.data();
  const int32_t* label = labels.data();
  for (py::ssize_t i = 0; i < outputs.shape(0); ++i) tallyDecision(counts, label[i], decideClass(out[i], threshold));
  return counts;
}

// The result takes the shape of outputs whatever its number of dimensions, and the loop walks both
// buffers flat, which relies on the values lying contiguous in the same order. With threshold 0.5,
// outputs 0.7, 0.5 and 0.2 give 1, 2 and 2.
py::array_t<int32_t> decidedClasses(const FloatArray& outputs, float threshold) {
  py::array_t<int32_t> decided(outputs.request().shape);
  const float* out = outputs.data();
  int32_t* classes = decided.mutable_data();
  for (py::ssize_t i = 0; i < outputs.size(); ++i) classes[i] = decideClass(out[i], threshold);
  return decided;
}

// Mode "r" on a list and a network file, as the command line runs it.
py::tuple classifyList(const std::filesystem::path& networkFile, const std::filesystem::path& listFile,
                       int32_t normalization, float threshold, bool width) {
  const std::string networkPath = networkFile.string();
  const std::string listPath = listFile.string();
  MaybeError error;
  // Stays empty unless the observer sees the event, which is how the end of the function tells a
  // narrower network from a matching one.
  std::optional<std::pair<int32_t, int32_t>> narrowerWidth;
  std::vector<float> outputs;
  std::vector<int32_t> labels;
  std::vector<std::string> names;
  withoutGil([&] {
    ClassificationRun run;
    run.TH = threshold;
    run.normalization = normalization;
    ClassificationObserver observer;
    observer.event = [&](const ClassificationEvent& event) {
      if (const auto* e = std::get_if<InputLayerNarrower>(&event)) {
        narrowerWidth = std::make_pair(e->inputs, e->dimension);
      }
    };
    // The result lives only inside this block, so what Python needs of it is copied into the plain
    // vectors outside, which can be filled without the GIL.
    const Result<ClassificationResult> result =
        runClassification(run, ClassificationList{listPath, networkPath}, observer);
    if (!result) error = result.error();
    if (!error) {
      for (const Classification& verdict : result->verdicts) {
        // The three vectors grow together, one entry per verdict, so index i means the same sample
        // in each and one row count serves them all.
        outputs.push_back(verdict.output);
        labels.push_back(verdict.sample->label);
        names.push_back(verdict.sample->name);
      }
    }
  });
  if (error) raiseError(*error);
  const auto rows = static_cast<py::ssize_t>(outputs.size());
  py::tuple result =
      py::make_tuple(namesList(names), arrayOf(outputs, {rows}), arrayOf(labels, {rows}));
  // The tuple has three items by default and four with width. A network of 10 inputs given vectors
  // of 12 values adds (10, 12); one that takes every value adds None.
  if (!width) return result;
  return py::make_tuple(result[0], result[1], result[2], narrowerWidth ? py::cast(*narrowerWidth) : py::none());
}

}  // namespace

// predict becomes a method of the Network class passed in, while the other functions go on the
// module itself.
void bindClassification(py::module_& m, py::class_<Network>& network) {
  network.def("predict", &predict, py::arg("X"), py::arg("normalization") = 0, py::arg("threads") = py::none(),
           R"(Returns the float32 output for each row of X, bit for bit as mode "r" computes it
for a sample of those values. normalization: the per-vector method given in
training (4 energy, 5 each vector to 0.1-0.9), applied to each row first, as mode
"r" applies it while it loads; the data-set methods live in the network's shifts
and scales. Extra columns are not fed to the network (a warning says so).
threads: as vostek.train's (None: the process's limit; -1: every processor).)");
  m.def(
      "class_statistics", [](const ConfusionCounts& c) { return classStatistics(c); }, py::arg("counts"),
      "Returns the ClassStatistics of counts as the tool computes them: each ratio a float32 division of the "
      "tallies, times 100 in float32; sensitivity and +predictive only when TP != 0, specificity and "
      "-predictive only when TN != 0, accuracy when any tally != 0, else 0.");
  m.def("decide_class", &decidedClasses, py::arg("outputs"), py::arg("threshold"),
        "Returns the int32 class of each float32 output: 1 where output > threshold (strictly), else 2 (an "
        "output equal to it, and nan, give 2).");
  m.def("confusion_counts", &confusionCountsOf, py::arg("outputs"), py::arg("labels"), py::arg("threshold"),
        "Returns the ConfusionCounts of the outputs with their labels at threshold (labels other than 1 and 2 "
        "count nowhere). ValueError when outputs and labels differ in length.");
  // Builds the event from the two numbers and formats it, so the console's wording can be had
  // without running a classification.
  m.def(
      "narrower_text",
      [](int32_t inputs, int32_t dimension) { return trainingEventText(InputLayerNarrower{inputs, dimension}); },
      py::arg("inputs"), py::arg("dimension"),
      "Returns the line the console prints for a network of fewer inputs than the vectors have values.");
  m.def("classify", &classifyList, py::arg("network_path"), py::arg("list_path"), py::arg("normalization") = 0,
        py::arg("threshold") = 0.5f, py::arg("width") = false,
        "Mode \"r\" without its printing: (names, float32 outputs, labels) of the list's samples, and with "
        "width (input layer neurons, data dimension) when the network takes fewer values than the vectors "
        "hold (None otherwise). Where mode \"r\" would stop: OSError when the list or the network file cannot "
        "be read, ValueError with the tool's message for their contents.");
}

}  // namespace binding
