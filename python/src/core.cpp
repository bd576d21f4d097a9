// vostek._core: the engine for Python. Networks as objects, training runs and
// classification over NumPy arrays, the tool's own list and sample-file readers,
// and the engine's records (epochs, closing reports, counts, statistics) as named
// read-only types with the statistics functions behind them. The GIL is
// released while the engine works, and calls on other threads run at the same
// time: each run owns its generator, its Samples and its clock, and each save
// its temporary file.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/class_list.h"
#include "data/sample_file.h"
#include "data/text_file.h"
#include "net/fitness.h"
#include "net/network.h"
#include "net/network_file.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "training/array_data.h"
#include "training/classification_run.h"
#include "training/input_width.h"
#include "training/memory_report.h"
#include "training/orchestration.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using LabelArray = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// Sets the Python error first, because the py::error_already_set constructor takes over whatever
// error is pending at that moment. Both steps touch the interpreter, so the calling thread must
// hold the GIL: functions below that release it carry a failure out of the released block and
// raise it afterwards.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Returns rows x columns of a 2-D array (a list of vectors); ValueError otherwise.
std::pair<size_t, int32_t> matrixShape(const FloatArray& values, const char* what) {
  // The number of dimensions has to be settled first: asking pybind11 for shape(1) of a 1-D array
  // throws an index error of its own instead of this message.
  if (values.ndim() != 2) raise(PyExc_ValueError, std::string(what) + " must be 2-D: one vector per row");
  // The upper bound makes the cast to int32_t below exact. The row count is not tested, so an
  // array of shape (0, 5) passes and comes back as {0, 5}.
  if (values.shape(1) < 1 || values.shape(1) > INT32_MAX) {
    raise(PyExc_ValueError, std::string(what) + " needs at least one value per row");
  }
  return {static_cast<size_t>(values.shape(0)), static_cast<int32_t>(values.shape(1))};
}

// The array owns a copy, so it stays valid and unchanged when the network is altered or freed
// later. Writing is switched off last, since mutable_data refuses an array that is already
// read-only. The product of shape must not exceed the number of floats at data, as the copy length
// is taken from the shape.
py::array_t<float> readOnlyCopy(const float* data, std::vector<py::ssize_t> shape) {
  py::array_t<float> copy(shape);
  // An empty vector may return a null data pointer, which memcpy may not be given even for a
  // length of 0.
  if (copy.size() > 0) std::memcpy(copy.mutable_data(), data, static_cast<size_t>(copy.size()) * sizeof(float));
  copy.attr("setflags")(py::arg("write") = false);
  return copy;
}

// Overwrites the values in place and never resizes target: its length follows from the layer
// sizes, and the rest of the network relies on it. FloatArray has already turned a list or a
// float64 array into contiguous float32 values, which is why one memcpy is enough.
void assignValues(std::vector<float>& target, const FloatArray& values, const char* what) {
  if (values.ndim() != 1 || static_cast<size_t>(values.shape(0)) != target.size()) {
    raise(PyExc_ValueError, std::string(what) + " takes a 1-D array of " + std::to_string(target.size()) + " values");
  }
  std::memcpy(target.data(), values.data(), target.size() * sizeof(float));
}

// An activation given by name or by the code the file stores.
int32_t activationCode(const py::object& activation) {
  // Names are compared exactly, so "Sigmoid" is refused. An int goes through as it is, without a
  // check against the two named codes.
  if (py::isinstance<py::str>(activation)) {
    const std::string name = activation.cast<std::string>();
    if (name == "sigmoid" || name == "logistic") return activationSigmoid;
    if (name == "identity" || name == "linear") return activationIdentity;
    raise(PyExc_ValueError, "activation " + name + " is neither \"sigmoid\" nor \"identity\"");
  }
  // Python's bool is a subclass of int, so without the first test True would pass as code 1. A
  // NumPy integer is no int and is refused here as well.
  if (py::isinstance<py::bool_>(activation) || !py::isinstance<py::int_>(activation)) {
    raise(PyExc_TypeError, "an activation is \"sigmoid\", \"identity\" or the code the file stores");
  }
  return activation.cast<int32_t>();
}

// Returns a network of these sizes, input coefficients shift 0 and scale 1, and
// no weights yet (status 1, as a file of sizes only): training draws them.
Network networkOfSizes(const std::vector<int32_t>& sizes, int32_t inputActivation, int32_t otherActivation) {
  // The limits of the network file: a later hidden layer may have no neurons
  // (the next layer then sees only its biases).
  if (sizes.size() < 2) raise(PyExc_ValueError, "a network needs at least 2 layers (inputs and one output)");
  // Negative sizes are ruled out before any layer is made. With the two checks after this loop,
  // {4, 3, 0, 1} passes, {4, 0, 1} fails on layer 1 and {4, 3} fails on the output layer. For a
  // network of two layers, sizes[1] and sizes.back() are the same entry, so only 1 is possible
  // there.
  for (int32_t size : sizes) {
    if (size < 0) raise(PyExc_ValueError, "a layer size is never negative");
  }
  if (sizes[0] < 1 || sizes[1] < 1) raise(PyExc_ValueError, "the input layer and layer 1 need at least one neuron");
  if (sizes.back() != 1) raise(PyExc_ValueError, "the output layer has exactly one neuron");
  Network network;
  for (int32_t size : sizes) network.layers.push_back(makeLayer(size));
  // MemoryError before anything large is allocated.
  try {
    connectLayers(network, nullptr, nullptr, inputActivation, otherActivation);
  } catch (const std::bad_alloc&) {
    // UINT64_MAX marks a total that could not be worked out: networkBytes may throw bad_alloc
    // itself, its catch does nothing, and this starting value then selects the wording "more than
    // 2^64 bytes".
    uint64_t bytes = UINT64_MAX;
    try {
      bytes = networkBytes(network.layers);
    } catch (const std::bad_alloc&) {
    }
    const std::string needs = bytes == UINT64_MAX ? "more than 2^64 bytes" : std::to_string(bytes) + " bytes";
    raise(PyExc_MemoryError, "out of memory: a network of these sizes needs " + needs + ", this process can get " +
                                 std::to_string(obtainableMemory(currentMemoryFigures())));
  }
  // Set only after the layers are connected. networkFromState builds on this function and replaces
  // the status with the pickled one afterwards.
  network.status = networkRandomWeights;
  return network;
}

// A Network made by Network.__new__ (as unpickling makes it, before __setstate__)
// holds no layers; every other use raises here instead of reading what is not there.
const Network& filled(const Network& network) {
  // An empty layer list is the mark of the unfilled object. The same reference is returned, so the
  // check can wrap any use; callers that go on to release the GIL copy the result first.
  if (network.layers.empty()) {
    raise(PyExc_RuntimeError,
          "this Network holds no network yet: Network.__new__ made it and only __setstate__ fills it "
          "(a Network comes from Network.load, Network.from_text, Network.from_sizes or a pickle)");
  }
  return network;
}

// filled for the property setters, which change the network.
Network& filled(Network& network) {
  // The cast selects the const overload above. Without it the call would resolve to this very
  // function and recurse without end.
  filled(static_cast<const Network&>(network));
  return network;
}

// The order is the one networkOfSizes takes, input layer first, so a pickled state or a printed
// network lists sizes that rebuild the same layers.
std::vector<int32_t> sizesOf(const Network& network) {
  std::vector<int32_t> sizes;
  for (const Layer& layer : network.layers) sizes.push_back(layer.neuronCount);
  return sizes;
}

// Decodes with Python's file system encoding and its error handler, so that a path whose bytes are
// not valid text in that encoding can still be turned back into the same bytes by Python's file
// functions. A plain cast of a std::string would insist on UTF-8.
py::str fileSystemText(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<py::ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  // The decode call returns a new reference; steal hands it to the py::str without counting it a
  // second time, whereas borrow would leak it.
  return py::reinterpret_steal<py::str>(decoded);
}

// The pickled form of a network: sizes, the two activation codes, the status and
// the shifts, scales and weights as float32 bytes.
py::tuple networkState(const Network& network) {
  // The floats are copied as raw bytes, bit for bit, so the round trip through networkFromState
  // loses no precision.
  auto bytes = [](const std::vector<float>& values) {
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  };
  // The position of each entry is fixed: networkFromState reads sizes at 0, the activations at 1
  // and 2, the status at 3 and the three byte strings at 4 to 6. Layer 1's activation stands for
  // that of all later layers, as networkOfSizes takes just one code for them.
  return py::make_tuple(sizesOf(network), network.layers[0].activation, network.layers[1].activation,
                        static_cast<int32_t>(network.status), bytes(network.shifts), bytes(network.scales),
                        bytes(network.weights));
}

// Returns the network of a networkState tuple; ValueError for any other value.
Network networkFromState(const py::tuple& state) {
  // The entry count is checked before any position is read, and the status before a network is
  // built, so that a wrong tuple fails early with this one message.
  if (state.size() != 7) raise(PyExc_ValueError, "not the state of a Network");
  const int32_t status = state[3].cast<int32_t>();
  if (status != networkComplete && status != networkRandomWeights) raise(PyExc_ValueError, "not the state of a Network");
  // Building from the sizes runs the same size checks as a new network and gives the three vectors
  // their proper lengths, against which the byte strings are then measured.
  Network network =
      networkOfSizes(state[0].cast<std::vector<int32_t>>(), state[1].cast<int32_t>(), state[2].cast<int32_t>());
  network.status = static_cast<NetworkStatus>(status);
  // Accepts only a string of exactly the expected byte length, so the vectors keep the lengths the
  // layers call for. For a network with 2 inputs the shifts take 2 * 4 = 8 bytes; 7 or 12 bytes
  // raise.
  auto fill = [](std::vector<float>& target, const py::handle& bytes) {
    const std::string data = bytes.cast<std::string>();
    if (data.size() != target.size() * sizeof(float)) raise(PyExc_ValueError, "not the state of a Network");
    if (!data.empty()) std::memcpy(target.data(), data.data(), data.size());
  };
  fill(network.shifts, state[4]);
  fill(network.scales, state[5]);
  fill(network.weights, state[6]);
  return network;
}

// ---- Engine errors --------------------------------------------------------------
// Each kind of engine error raises one exception class: OSError (its subclass
// picked by the errno: FileNotFoundError, PermissionError, IsADirectoryError, ...)
// for a file that cannot be read, ValueError for content and arguments,
// MemoryError, RuntimeError for a job of several processes. The message is the
// command line's wording without its leading blanks and line break; an OSError
// carries errno, strerror and filename instead.

std::string sentence(const Error& e) {
  // Numbers go through n so that the cases can be put together as plain string sums. The switch
  // has no default: a compiler that warns about unhandled enumerators then points here when a kind
  // is added, and the return after it covers a value outside the enumeration.
  auto n = [](int64_t value) { return std::to_string(value); };
  const std::string& path = e.path;
  switch (e.kind) {
    case ErrorKind::FileNotOpened: return "failed to open " + path;
    case ErrorKind::ListNotOpened: return "failed to open file: " + path;
    case ErrorKind::ClassListsNotOpened: return "failed to open " + path + " " + e.otherPath + " files";
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::StartNetworkNotLoaded: return "failed to load network: " + path;
    case ErrorKind::NetworkWithoutWeights:
      return "failed to load network: " + path +
             ": the file holds layer sizes but no weights (a network to train, not to classify with)";
    case ErrorKind::SampleFileChanged: return "sample file " + path + " changed during the run";
    case ErrorKind::FolderInUse: return "another training run is using this folder";
    case ErrorKind::NetworkNotSaved: return "failed to save " + path;
    case ErrorKind::FileVectorLengthDiffers:
      return "fmt1.*: vector " + path + " (lenght " + n(e.found) + ") is not equal to vector_length: " + n(e.wanted);
    case ErrorKind::InlineVectorEmpty: return "fmt2: vector " + path + " has zero lenght";
    case ErrorKind::InlineVectorLengthDiffers:
      return "fmt2: vector " + path + " (lenght " + n(e.found) + ") is not equal to vector_length: " + n(e.wanted);
    case ErrorKind::ArrayWidthDiffers:
      return path + ": vectors of " + n(e.found) + " values, the run's vector_length is " + n(e.wanted);
    case ErrorKind::NoSamplesLoaded: return "no files loaded.";
    case ErrorKind::NotTwoClassesLoaded: return "cls: " + n(e.found) + " loaded";
    case ErrorKind::ListEmpty: return "no files loaded from: " + path + ".";
    case ErrorKind::InputLayerWider:
      return "input layer neurons " + n(e.found) + " are more than data dimension " + n(e.wanted);
    case ErrorKind::PopulationTooSmall: return "population size must be at least 2";
    case ErrorKind::NoMutationChance: return "mutation chance must not be 0";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::BuiltWithoutMpi:
      return "rank " + n(e.rank) + ": this vostek is built without MPI and cannot join a job of " + n(e.ranks) +
             " processes";
    case ErrorKind::PlaceDisagrees: {
      // A negative number stands for a value the launcher did not give and is shown as a question
      // mark: launcherRank -1 with launcherRanks 4 reads "rank ? of 4".
      auto known = [&](int32_t value) { return value >= 0 ? n(value) : std::string("?"); };
      return "MPI puts this process at rank " + n(e.rank) + " of " + n(e.ranks) +
             ", its launcher's variables at rank " + known(e.launcherRank) + " of " + known(e.launcherRanks);
    }
    // Python takes part in no job: these keep to the kind.
    case ErrorKind::SettingsDiffer: return "rank " + n(e.rank) + " was given other settings than rank 0";
    case ErrorKind::DataDiffers: return "rank " + n(e.rank) + " loaded other data than rank 0";
    case ErrorKind::NetworkFileDiffers: return "rank " + n(e.rank) + " read another network file than rank 0";
    case ErrorKind::RankStoppedAnswering: return "rank " + n(e.rank) + " stopped answering";
  }
  return "engine error";
}

// The message of an engine error.
std::string errorMessage(const Error& e) {
  // Only a rank above 0 is named. With stoppedRank 2 and the kind OutOfMemory the result is "rank
  // 2 of the job stopped: out of memory"; with 0 it is just "out of memory".
  if (e.stoppedRank > 0) return "rank " + std::to_string(e.stoppedRank) + " of the job stopped: " + sentence(e);
  return sentence(e);
}

// Raises OSError(errno, reason, path[, None, otherPath]) for a file the engine
// could not read as a what: a folder or a device is named as such (the reader
// refuses them without an errno of the system's), any other failure by the
// error of the open or the read.
[[noreturn]] void raiseUnreadable(const Error& error, const char* what) {
  // An error without an errno is reported as EIO, so the OSError has a number in each case. The
  // two codes tested below keep their number, and with it the exception class, and change only the
  // text.
  const int number = error.errnoValue != 0 ? error.errnoValue : EIO;
  std::string reason = std::strerror(number);
  if (number == EISDIR) reason = std::string("is a folder, not a ") + what;
  if (number == ENODEV) {
    reason = std::string("is a device, not a ") + what + " (only files, pipes and terminals are read)";
  }
  // Calling OSError with an errno as its first argument makes Python return the matching subclass:
  // ENOENT, for example, gives a FileNotFoundError. That is why the object is made by a call here
  // instead of by raise with a fixed type.
  const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
  // OSError takes its second file name as the fifth argument. The fourth is the Windows error
  // code, which is ignored on other systems, so None fills the place.
  const py::object exception = error.otherPath.empty() ? type(number, reason, fileSystemText(error.path))
                                                       : type(number, reason, fileSystemText(error.path), py::none(),
                                                              fileSystemText(error.otherPath));
  // The error is set under the type of the object itself, which may be a subclass the constructor
  // picked, so that the type and the value agree.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// Raises the exception class of the error's kind.
[[noreturn]] void raiseError(const Error& error) {
  // For the two kinds of unloaded network the errno decides the class: a nonzero one means the
  // file could not be read and gives an OSError, 0 means the text was read but is no usable
  // network and gives a ValueError.
  const bool unread = error.errnoValue != 0;
  // The cases need no break because the functions they call never return. The kinds that end as a
  // ValueError are written out instead of left to a default, so a compiler can report a kind that
  // is missing from this list.
  switch (error.kind) {
    case ErrorKind::FileNotOpened: raiseUnreadable(error, "file");
    case ErrorKind::ListNotOpened:
    case ErrorKind::ClassListsNotOpened: raiseUnreadable(error, "class list");
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::StartNetworkNotLoaded:
      if (unread) raiseUnreadable(error, "network file");
      raise(PyExc_ValueError, errorMessage(error));
    case ErrorKind::SampleFileChanged:
    case ErrorKind::FolderInUse:
    case ErrorKind::NetworkNotSaved: raise(PyExc_OSError, errorMessage(error));
    case ErrorKind::OutOfMemory: raise(PyExc_MemoryError, errorMessage(error));
    case ErrorKind::BuiltWithoutMpi:
    case ErrorKind::PlaceDisagrees:
    case ErrorKind::SettingsDiffer:
    case ErrorKind::DataDiffers:
    case ErrorKind::NetworkFileDiffers:
    case ErrorKind::RankStoppedAnswering: raise(PyExc_RuntimeError, errorMessage(error));
    case ErrorKind::NetworkWithoutWeights:
    case ErrorKind::FileVectorLengthDiffers:
    case ErrorKind::InlineVectorEmpty:
    case ErrorKind::InlineVectorLengthDiffers:
    case ErrorKind::ArrayWidthDiffers:
    case ErrorKind::NoSamplesLoaded:
    case ErrorKind::NotTwoClassesLoaded:
    case ErrorKind::ListEmpty:
    case ErrorKind::InputLayerWider:
    case ErrorKind::PopulationTooSmall:
    case ErrorKind::NoMutationChance: break;
  }
  raise(PyExc_ValueError, errorMessage(error));
}

// Returns the network of a network file's text (status -1 when unusable);
// MemoryError when its sizes ask for more than this process can get.
Network networkOfText(const std::string& text) {
  // An unusable text is not raised here but left as networkFailed in the status, since the two
  // callers word it differently: loadNetworkFile names the path, from_text has none to name.
  Network network;
  try {
    loadNetworkText(network, text);
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, "out of memory: the network's layer sizes ask for more memory than this process can get");
  }
  return network;
}

// Only the disk read runs without the GIL. The text is parsed after it is held again, because
// networkOfText may raise a Python exception.
Network loadNetworkFile(const std::filesystem::path& file) {
  const std::string path = file.string();
  // The optional lets the result be declared outside the released block and filled within it.
  // Hence the two levels later on: *text is the Result, which tests false on failure, and **text
  // the string itself.
  std::optional<Result<std::string>> text;
  {
    py::gil_scoped_release release;
    text = readTextFile(path);
  }
  if (!*text) raiseUnreadable(text->error(), "network file");
  Network network = networkOfText(**text);
  if (network.status == networkFailed) raiseError(errorAbout(ErrorKind::NetworkNotLoaded, path));
  return network;
}

// The copy is made while the GIL is still held, and the write then works on that copy alone. The
// outcome is kept in a flag, as the exception can only be raised once the released block has ended
// and the GIL is back.
void saveNetworkFile(const Network& given, const std::filesystem::path& file) {
  const std::string path = file.string();
  const Network network = filled(given);  // another thread may change the object meanwhile
  bool saved = false;
  {
    py::gil_scoped_release release;
    saved = saveNetwork(network, path);
  }
  if (!saved) raiseError(errorAbout(ErrorKind::NetworkNotSaved, path));
}

// The package's thread count for `threads` (None: the limit joblib or threadpoolctl
// set for the process, else every processor it may run on; see vostek._options).
int32_t threadCount(const py::object& threads) {
  // The import is looked up at each call; after the first one Python serves it from its table of
  // loaded modules. It runs Python code, so predict calls it before giving up the GIL.
  return py::module_::import("vostek._options").attr("thread_count")(threads).cast<int32_t>();
}

// Whatever can raise or touches Python objects comes first, under the GIL: thread count, copy of
// the network, checks, warning, output array. The released block then works on the copy and two
// raw pointers only.
py::array_t<float> predict(const Network& given, const FloatArray& values, int32_t normalization,
                           const py::object& threadsGiven) {
  const int32_t threads = threadCount(threadsGiven);
  const Network network = filled(given);  // another thread may change the object meanwhile
  if (network.status != networkComplete) {
    raise(PyExc_ValueError, "the network has no weights yet: train it, or set its weights");
  }
  const auto [rows, length] = matrixShape(values, "X");
  const int32_t inputs = inputsOf(network);
  bool narrower = false;
  // A refusal raises before any output is allocated. The narrower flag reports the case that is
  // allowed: with 4 inputs and 6 columns the call goes on after a warning, and the last 2 columns
  // of each row are not used.
  if (MaybeError error = checkInputWidth(network, length, narrower)) raiseError(*error);
  if (narrower) {
    // Mode "r" goes on too: the network takes the first values of each vector.
    const std::string message =
        "input layer neurons " + std::to_string(inputs) + " are less than data dimension " + std::to_string(length);
    // A nonzero return means that the warning filters turned the warning into an exception. It is
    // already pending and has to be passed on, or the call would return a result with an error
    // set.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  }
  // The array and both pointers are taken while the GIL is held. An X that is already float32 in C
  // order is read in place, without a copy; the argument keeps it alive until the call returns.
  py::array_t<float> outputs(static_cast<py::ssize_t>(rows));
  float* out = outputs.mutable_data();
  const float* in = values.data();
  {
    py::gil_scoped_release release;
    classifyRows(network, in, rows, length, normalization, out, threads);
  }
  return outputs;
}

// ---- Statistics ----------------------------------------------------------------

py::tuple statisticsTuple(const ClassStatistics& s) {
  // NumPy float32 objects keep the precision of the figures visible: as a Python float, the
  // float32 nearest to 0.1 would print as 0.10000000149011612. The order has to match
  // statisticsFields and the ClassStatistics constructor, which unpickling calls by position.
  const py::object float32 = py::module_::import("numpy").attr("float32");
  return py::make_tuple(float32(s.sensitivity), float32(s.specificity), float32(s.positivePredictive),
                        float32(s.negativePredictive), float32(s.accuracy));
}

// The order is that of the field names given to addTupleAccess and of the constructor's arguments;
// a changed order here would swap tallies in unpickled counts without an error.
py::tuple countsTuple(const ConfusionCounts& c) { return py::make_tuple(c.TP, c.TN, c.FN, c.FP); }

// One epoch as the console shows it: its figures and its validation pass.
struct EpochRecord {
  // The two halves come from two events: EpochScored opens the record and EpochValidated, when it
  // comes, fills the second half of the latest one.
  EpochScored scored{};
  EpochValidated validated{};
};

// The figures of an epoch in field order; the validation ones None without a pass.
py::tuple epochTuple(const EpochRecord& record) {
  const EpochScored& e = record.scored;
  const EpochValidated& v = record.validated;
  const py::object none = py::none();
  // Sixteen values at fixed positions: 0 to 9 from the scoring, 10 the flag, 11 to 15 the
  // validation pass. epochFields names them, epochOf reads them back and each property of Epoch
  // picks its value by index, so all of these must change together. The py::object wrappers give
  // both branches of each conditional one type.
  return py::make_tuple(
      e.epoch, e.mean1, e.mean2, e.populationAge, e.meanAge, e.totalFitness, e.bestMean1, e.bestMean2, e.bestFitness,
      e.bestAge, v.validated, v.validated ? py::object(py::float_(v.fitness)) : none,
      v.validated ? py::cast(v.statistics) : none, v.validated ? py::object(py::float_(v.bestFitness)) : none,
      v.validated ? py::object(py::int_(v.bestEpoch)) : none, v.validated ? py::cast(v.bestStatistics) : none);
}

// A closing report: the set, the Samples of its first and second label, its statistics.
struct SetReport {
  // Holds the engine's event as it is, including the set's kind, which the tuple form leaves out.
  SetReported report;
};

// The inverse of setKindOf. Pickled reports carry these names, so both functions must use the same
// three strings.
const char* setName(SetKind kind) {
  switch (kind) {
    case SetKind::training: return "training";
    case SetKind::validation: return "validation";
    case SetKind::test: return "test";
  }
  return "";
}

py::tuple setReportTuple(const SetReport& r) {
  // The set is not among the values, so a report has length 3 and unpacks into three names, and
  // two reports that differ only in their set compare equal. Pickling uses a longer state of its
  // own for this reason.
  return py::make_tuple(r.report.class1, r.report.class2, py::cast(r.report.statistics));
}

// Gives a record class read-only access by position as well (len, [i], iteration,
// == against its own kind and against tuples), _fields and _asdict, as the named
// tuples it replaces had: fields(record) gives its values in field order.
template <typename Record, typename Fields>
void addTupleAccess(py::class_<Record>& type, std::vector<const char*> names, Fields fields) {
  // The names are turned into Python strings once, here; the _asdict and __repr__ functions keep
  // the tuple in their captures. It must have as many names as fields returns values, since both
  // walk it and index the values with it.
  py::tuple fieldNames(names.size());
  for (size_t i = 0; i < names.size(); ++i) fieldNames[i] = py::str(names[i]);
  type.attr("_fields") = fieldNames;
  // Each operation builds a fresh tuple from the record and hands the work to it, so negative
  // indexes and slices behave as on a real tuple. The hash is the tuple's own, which makes a
  // record and an equal tuple interchangeable as dictionary keys. It has to be defined: pybind11
  // marks a class with __eq__ but no __hash__ as unhashable.
  type.def("__len__", [fields](const Record& r) { return fields(r).size(); })
      .def("__getitem__", [fields](const Record& r, const py::object& index) { return py::object(fields(r)[index]); })
      .def("__iter__", [fields](const Record& r) { return py::iter(fields(r)); })
      .def("__hash__", [fields](const Record& r) { return py::hash(fields(r)); })
      .def("__eq__",
           [fields](const Record& r, const py::object& other) -> py::object {
             if (py::isinstance<Record>(other)) return fields(r).attr("__eq__")(fields(other.cast<const Record&>()));
             if (py::isinstance<py::tuple>(other)) return fields(r).attr("__eq__")(other);
             // NotImplemented, unlike False, lets Python ask the other operand before it falls
             // back to comparing identities.
             return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           })
      .def("_asdict",
           [fields, fieldNames](const Record& r) {
             py::dict dict;
             const py::tuple values = fields(r);
             for (size_t i = 0; i < fieldNames.size(); ++i) dict[fieldNames[i]] = values[i];
             return dict;
           })
      .def("__repr__", [fields, fieldNames](const Record& r) {
        const py::tuple values = fields(r);
        // The class name is looked up when the text is asked for, so one template serves all
        // records. Four tallies of 3, 2, 0 and 1 read ConfusionCounts(TP=3, TN=2, FN=0, FP=1).
        std::string text = py::str(py::type::of<Record>().attr("__name__")).cast<std::string>() + "(";
        for (size_t i = 0; i < fieldNames.size(); ++i) {
          text +=
              (i > 0 ? ", " : "") + fieldNames[i].cast<std::string>() + "=" + py::repr(values[i]).cast<std::string>();
        }
        return text + ")";
      });
}

// The values of a record's fields from a constructor's arguments, by position or
// by name; TypeError for a missing, repeated or unknown one.
std::vector<py::object> fieldArguments(const char* type, const std::vector<const char*>& names, const py::args& args,
                                       const py::kwargs& kwargs) {
  if (args.size() > names.size())
    raise(PyExc_TypeError, std::string(type) + " takes " + std::to_string(names.size()) + " fields");
  // A default py::object holds a null pointer, and that means "not given yet" in the tests below.
  // They look at the pointer and not at Python truth, so an argument of None, 0 or False counts as
  // given.
  std::vector<py::object> values(names.size());
  for (size_t i = 0; i < args.size(); ++i) values[i] = args[i];
  // Counts the keywords that matched a field. One that matches none leaves the count short of
  // kwargs.size(): with epoch and colour passed by name, named is 1 and the size 2, which raises
  // without a search for the odd one.
  size_t named = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!kwargs.contains(names[i])) continue;
    if (values[i]) raise(PyExc_TypeError, std::string(type) + " got " + names[i] + " twice");
    values[i] = kwargs[names[i]];
    ++named;
  }
  if (named != kwargs.size()) raise(PyExc_TypeError, std::string(type) + " got an unknown field");
  // Runs last, when positions and keywords have both been placed, so a value may come from either.
  // No field has a default: an Epoch needs all sixteen, with None for the validation fields when
  // there was no pass.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!values[i]) raise(PyExc_TypeError, std::string(type) + " needs " + names[i]);
  }
  return values;
}

// Makes the record class picklable and copyable: it is rebuilt by its constructor
// from state(record).
template <typename Record, typename State>
void addReduce(py::class_<Record>& type, State state) {
  // Pickle stores the class and the tuple and later calls the class with the tuple's values by
  // position. state must therefore return what the bound constructor accepts, in the order of its
  // parameters.
  type.def("__reduce__", [state](const py::object& self) {
    return py::make_tuple(py::type::of(self), state(self.cast<const Record&>()));
  });
}

// The order is shared with statisticsTuple, which supplies the values for these names.
const std::vector<const char*> statisticsFields = {"sensitivity", "specificity", "positivePredictive",
                                                   "negativePredictive", "accuracy"};
// The position of a name here is the index of its value in epochTuple and of its argument in
// epochOf. A new field has to be added at the same place in all three.
const std::vector<const char*> epochFields = {"epoch",
                                              "mean1",
                                              "mean2",
                                              "population_age",
                                              "mean_age",
                                              "total_fitness",
                                              "best_mean1",
                                              "best_mean2",
                                              "best_fitness",
                                              "best_age",
                                              "validated",
                                              "validation_fitness",
                                              "validation_statistics",
                                              "best_validation_fitness",
                                              "best_validation_epoch",
                                              "best_validation_statistics"};

// Returns the record of an epoch from its field values (as epochTuple gives them).
EpochRecord epochOf(const std::vector<py::object>& v) {
  // The casts use the positions of epochFields; a value of the wrong type makes its cast throw, so
  // no half-filled record gets out.
  EpochRecord r;
  EpochScored& e = r.scored;
  e.epoch = v[0].cast<int32_t>();
  e.mean1 = v[1].cast<float>();
  e.mean2 = v[2].cast<float>();
  e.populationAge = v[3].cast<int32_t>();
  e.meanAge = v[4].cast<float>();
  e.totalFitness = v[5].cast<float>();
  e.bestMean1 = v[6].cast<float>();
  e.bestMean2 = v[7].cast<float>();
  e.bestFitness = v[8].cast<float>();
  e.bestAge = v[9].cast<int32_t>();
  EpochValidated& p = r.validated;
  p.validated = v[10].cast<bool>();
  // The last five values are looked at only when the flag at 10 is true. Without a pass epochTuple
  // puts None there, which could not be cast to a number, and this test is what lets such a record
  // come back from a pickle.
  if (p.validated) {
    p.fitness = v[11].cast<float>();
    p.statistics = v[12].cast<ClassStatistics>();
    p.bestFitness = v[13].cast<float>();
    p.bestEpoch = v[14].cast<int32_t>();
    p.bestStatistics = v[15].cast<ClassStatistics>();
  }
  return r;
}

// Only the exact names are accepted. No return follows the raise because raise never returns.
SetKind setKindOf(const std::string& name) {
  if (name == "training") return SetKind::training;
  if (name == "validation") return SetKind::validation;
  if (name == "test") return SetKind::test;
  raise(PyExc_ValueError, "a set is \"training\", \"validation\" or \"test\"");
}

// ConfusionCounts of the labelled outputs at TH, each decided by decideClass: labels
// other than 1 and 2 count nowhere. ValueError when the arrays differ in length.
ConfusionCounts confusionCountsOf(const FloatArray& outputs, const LabelArray& labels, float threshold) {
  if (outputs.ndim() != 1 || labels.ndim() != 1 || outputs.shape(0) != labels.shape(0)) {
    raise(PyExc_ValueError, "outputs and labels are 1-D arrays of one length");
  }
  ConfusionCounts counts;
  const float* out = outputs.data();
  const int32_t* label = labels.data();
  // With outputs 0.9 and 0.2, both labelled 1, and a threshold of 0.5, the decisions are 1 and 2,
  // which adds one to TP and one to FN.
  for (py::ssize_t i = 0; i < outputs.shape(0); ++i) tallyDecision(counts, label[i], decideClass(out[i], threshold));
  return counts;
}

py::array_t<int32_t> decidedClasses(const FloatArray& outputs, float threshold) {
  // The result takes the shape of the input, whatever its number of dimensions. One flat loop
  // covers it because both arrays lie contiguous in C order: a 2 x 3 input gives 6 steps and a 2 x
  // 3 result.
  py::array_t<int32_t> decided(outputs.request().shape);
  const float* out = outputs.data();
  int32_t* classes = decided.mutable_data();
  for (py::ssize_t i = 0; i < outputs.size(); ++i) classes[i] = decideClass(out[i], threshold);
  return decided;
}

// A 32-bit tally from Python; ValueError beyond 0 ... 2**31 - 1.
int32_t tally(const py::object& value, const char* name) {
  // The value passes through Python's int conversion, so NumPy integers are accepted too, and is
  // held in a long long so that the range test comes before the narrowing: 2147483648 is refused
  // here instead of wrapping to a negative tally.
  const long long n = py::int_(value).cast<long long>();
  if (n < 0 || n > INT32_MAX) raise(PyExc_ValueError, std::string(name) + " is a 32-bit tally, 0 ... 2**31 - 1");
  return static_cast<int32_t>(n);
}

void bindStatistics(py::module_& m) {
  py::class_<ConfusionCounts> counts(m, "ConfusionCounts",
                                     "Tallies of labelled decisions: TP label 1 called 1, TN label 2 called 2, FN "
                                     "label 1 called 2, FP label 2 called 1.");
  counts
      .def(py::init([](const py::object& tp, const py::object& tn, const py::object& fn, const py::object& fp) {
             // The braces fill the struct by position, so the order must stay that of its members,
             // which is also the order of the arguments and of countsTuple.
             return ConfusionCounts{tally(tp, "TP"), tally(tn, "TN"), tally(fn, "FN"), tally(fp, "FP")};
           }),
           py::arg("TP") = 0, py::arg("TN") = 0, py::arg("FN") = 0, py::arg("FP") = 0)
      .def_readonly("TP", &ConfusionCounts::TP)
      .def_readonly("TN", &ConfusionCounts::TN)
      .def_readonly("FN", &ConfusionCounts::FN)
      .def_readonly("FP", &ConfusionCounts::FP);
  addTupleAccess(counts, {"TP", "TN", "FN", "FP"}, countsTuple);
  addReduce(counts, countsTuple);

  py::class_<ClassStatistics> statistics(
      m, "ClassStatistics",
      "The five percentages of the tool's reports (0 ... 100, float32), each 0 where its guard fails.");
  // Makes a getter from a pointer to a member, so that reading a figure by name gives the same
  // numpy.float32 type as reading it by position through statisticsTuple. A plain read-only member
  // would give a Python float.
  const auto float32Field = [](float ClassStatistics::*field) {
    return [field](const ClassStatistics& s) { return py::module_::import("numpy").attr("float32")(s.*field); };
  };
  statistics
      .def(py::init([](float se, float sp, float ppv, float npv, float acc) {
             return ClassStatistics{se, sp, ppv, npv, acc};
           }),
           py::arg("sensitivity") = 0.0f, py::arg("specificity") = 0.0f, py::arg("positivePredictive") = 0.0f,
           py::arg("negativePredictive") = 0.0f, py::arg("accuracy") = 0.0f)
      .def_property_readonly("sensitivity", float32Field(&ClassStatistics::sensitivity))
      .def_property_readonly("specificity", float32Field(&ClassStatistics::specificity))
      .def_property_readonly("positivePredictive", float32Field(&ClassStatistics::positivePredictive))
      .def_property_readonly("negativePredictive", float32Field(&ClassStatistics::negativePredictive))
      .def_property_readonly("accuracy", float32Field(&ClassStatistics::accuracy));
  addTupleAccess(statistics, statisticsFields, statisticsTuple);
  addReduce(statistics, statisticsTuple);

  py::dict fitnessNames;
  // The codes run from 0 without a gap, and the first one without a name ends the loop, so a
  // measure added to the engine shows up here by itself.
  for (int32_t code = 0; fitnessMeasureName(code) != nullptr; ++code)
    fitnessNames[py::int_(code)] = fitnessMeasureName(code);
  m.attr("FITNESS") = fitnessNames;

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

  py::class_<EpochRecord> epoch(m, "Epoch",
                                "One epoch of a training run, as the console's epoch, bOrg and vld lines show it. "
                                "Reals are the float32 values of the run (as Python floats); the validation "
                                "fields are None without a validation pass.");
  // Takes the arguments as they come and leaves matching them to fieldArguments, so the names are
  // those of epochFields and are not repeated in a list of py::arg.
  epoch.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
    return epochOf(fieldArguments("Epoch", epochFields, args, kwargs));
  }));
  for (size_t i = 0; i < epochFields.size(); ++i) {
    // Each getter captures its own index, builds the full tuple and picks one value, so access by
    // name and by position cannot disagree, and the None rule for epochs without validation is
    // kept in one place.
    epoch.def_property_readonly(epochFields[i], [i](const EpochRecord& r) { return py::object(epochTuple(r)[i]); });
  }
  addTupleAccess(epoch, epochFields, epochTuple);
  addReduce(epoch, epochTuple);

  // ClassStatistics is registered further up, so pybind11 can write its Python name into the
  // signature of this constructor; textSignature later reads that line.
  py::class_<SetReport> setReport(m, "SetReport",
                                  "One closing report: the Samples of the set's first and second label, and its "
                                  "ClassStatistics.");
  setReport
      .def(py::init([](int32_t class1, int32_t class2, const ClassStatistics& statistics, const std::string& set) {
             // The set comes last and has a default, so the three values of the tuple form are
             // enough to build a report. setKindOf raises for an unknown name.
             return SetReport{SetReported{setKindOf(set), class1, class2, statistics}};
           }),
           py::arg("class1"), py::arg("class2"), py::arg("statistics"), py::arg("set") = "training")
      .def_property_readonly("class1", [](const SetReport& r) { return r.report.class1; })
      .def_property_readonly("class2", [](const SetReport& r) { return r.report.class2; })
      .def_property_readonly("statistics", [](const SetReport& r) { return r.report.statistics; })
      .def_property_readonly(
          "set", [](const SetReport& r) { return setName(r.report.set); }, "\"training\", \"validation\" or \"test\".");
  addTupleAccess(setReport, {"class1", "class2", "statistics"}, setReportTuple);
  // Passes the set's name as the fourth constructor argument. With the three values of
  // setReportTuple a copied or unpickled validation report would come back as a training one.
  addReduce(setReport, [](const SetReport& r) {
    return py::make_tuple(r.report.class1, r.report.class2, py::cast(r.report.statistics), setName(r.report.set));
  });
}

// ---- Training ----------------------------------------------------------------

// A validation or test set: none, carved from the training data, or rows with labels.
struct CheckSet {
  // The arrays are held here, and not just pointed to, because the engine reads their memory while
  // the GIL is released: these references keep the converted copies alive until train returns.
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
  // The casts convert to float32 and int32 in C order where needed, and the results belong to the
  // set. The shape checks below look at the converted arrays, which are the ones the engine gets.
  set.values = pair[0].cast<FloatArray>();
  set.labels = pair[1].cast<LabelArray>();
  const size_t rows = matrixShape(set.values, what).first;
  if (set.labels.ndim() != 1 || static_cast<size_t>(set.labels.shape(0)) != rows) {
    raise(PyExc_ValueError, std::string(what) + ": y needs one label per row of X");
  }
  return set;
}

// The network's name is the path that the latest ReportStarted event gave before this report came.
struct ReportRecord {
  std::string network;
  SetReported report;
};

// What a run tells, gathered while the GIL is released.
struct RunRecord {
  // Holds plain C++ values and no Python objects, because the observer fills it while the GIL is
  // released; train turns it into lists after the run. ended keeps "epochs" unless a stop event
  // replaces it.
  std::vector<EpochRecord> epochs;
  std::vector<ReportRecord> reports;
  std::vector<SetCarved> carved;
  std::optional<InputLayerNarrower> narrower;
  std::vector<CheckListKind> unusable;
  std::string ended = "epochs";
  int64_t milliseconds = 0;
  std::string reportName;
};

// The rows of the training arrays (class 1 rows first, then class 2) that a set holds, in slot order.
py::array_t<int64_t> sourceRows(const DataSet& set, const std::unordered_map<const Sample*, int64_t>& rows) {
  // Finds a row by the address of its Sample, so it works only while the run that owns the Samples
  // is alive. Empty slots are skipped, and so are Samples that are not in the map. The result
  // follows the slots and is not sorted.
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

// Works in three stages: checks and copies under the GIL, the run itself without it, then the
// results turned into Python objects with the GIL held again. Arguments that are refused raise
// before any training starts.
py::dict train(const FloatArray& class1, const FloatArray& class2, const Network& given, int32_t epochs,
               int32_t population, int32_t crossover, int32_t mutation, int32_t normalization, int32_t fitness,
               float threshold, float tolerance, const py::object& validationGiven, const py::object& testGiven,
               const py::object& seedGiven, const py::object& hook, int32_t threads, const py::object& weightsGiven) {
  if (threads < 1) raise(PyExc_ValueError, "threads must be at least 1");
  // A settings object with just the two values that refusalOf is asked about, so that the engine's
  // own rule refuses a bad population or mutation chance before the arrays are looked at.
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
  // Kept as a local so that the converted array outlives the run: source.weights is only a pointer
  // into it. With 3 rows in X1 and 2 in X2 it must hold 5 weights, those of X1 first.
  const FloatArray weights = weighted ? weightsGiven.cast<FloatArray>() : FloatArray();
  if (weighted && (weights.ndim() != 1 || static_cast<size_t>(weights.shape(0)) != rows1 + rows2)) {
    raise(PyExc_ValueError, "sample_weight needs one weight per row of X1 and X2");
  }
  for (py::ssize_t i = 0; weighted && i < weights.shape(0); ++i) {
    // Written as a negated condition so that nan is refused too: nan >= 0 is false, while a test
    // for weight < 0 would let it through. isfinite then catches infinity.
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
  run.scoring.threads = threads;  // the results are the same on any number
  // With a fixed seed the run's clock is replaced by one that gives this number at each reading,
  // so the time of day does not enter through it.
  if (fixedSeed) run.seedClock = [seed] { return seed; };

  RunRecord record;
  // Shared by two callbacks and the end of the function: stopRequested stores an exception here,
  // abandon reports that there is one, and train rethrows it once the run is over.
  std::exception_ptr raised;
  uint32_t firstSeed = seed;
  std::unordered_map<const Sample*, int64_t> trainingRows;

  TrainingObserver observer;
  // Called while the GIL is released, so it may only touch C++ values. The order of events
  // matters: a validation belongs to the epoch scored last, and a report to the network named
  // last.
  observer.event = [&](const TrainingEvent& event) {
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      record.epochs.push_back(EpochRecord{*e, EpochValidated{}});
    } else if (const auto* e = std::get_if<EpochValidated>(&event)) {
      // back() of an empty vector is undefined, so a validation that comes before any scored epoch
      // is passed over.
      if (!record.epochs.empty()) record.epochs.back().validated = *e;
    } else if (const auto* e = std::get_if<SetReported>(&event)) {
      record.reports.push_back(ReportRecord{record.reportName, *e});
    } else if (const auto* e = std::get_if<ReportStarted>(&event)) {
      record.reportName = e->path;
    } else if (const auto* e = std::get_if<SetCarved>(&event)) {
      record.carved.push_back(*e);
    } else if (const auto* e = std::get_if<InputLayerNarrower>(&event)) {
      record.narrower = *e;
    } else if (const auto* e = std::get_if<CheckListUnusable>(&event)) {
      record.unusable.push_back(e->kind);
    } else if (std::holds_alternative<TrainingDataLoaded>(event)) {
      // Told once the class rows are in, before any is carved away: class 1 rows first.
      int64_t row = 0;
      // The number runs on from class 1 into class 2: with 3 rows in X1 and 2 in X2, the second
      // row of X1 is 1 and the first row of X2 is 3. These are the numbers that training_rows,
      // validation_rows and test_rows return.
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
    // The engine calls this from the released block, and everything below deals with Python:
    // signals, the hook, its result and its exceptions.
    py::gil_scoped_acquire acquire;
    try {
      // Python only notes a signal when it arrives; this call runs the handler. A nonzero result
      // means the handler raised, as the default one for Ctrl-C does with KeyboardInterrupt.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      // The hook gets its own copy of the latest epoch. Its result is judged by Python's truth
      // rule, so a hook that returns nothing lets the run go on.
      if (!hook.is_none() && !record.epochs.empty()) return py::bool_(hook(record.epochs.back())).cast<bool>();
    } catch (...) {
      // The exception must not travel through the engine's code, so it is kept and the run is
      // asked to end instead. The rethrow after the run then shows the caller the original error.
      raised = std::current_exception();
      return true;
    }
    return false;
  };
  // A raised hook or Ctrl-C drops the run: its networks are never seen.
  observer.abandon = [&] { return static_cast<bool>(raised); };

  // A RowBlock only points at the array's memory. The arrays stay alive through the arguments of
  // train and the two CheckSets, all of which outlast the run.
  auto rows = [](const FloatArray& values, size_t count, int32_t length, const int32_t* labels) {
    return RowBlock{values.data(), count, length, labels};
  };
  auto checkRows = [&](const CheckSet& given) {
    if (given.kind == CheckSet::carve) return CheckRows{CheckRowsKind::carve, RowBlock{}};
    if (given.kind == CheckSet::none) return CheckRows{};
    // The shape can be cast without another test, because checkSet has already passed these arrays
    // through matrixShape and matched the labels to the rows.
    return CheckRows{CheckRowsKind::given, rows(given.values, static_cast<size_t>(given.values.shape(0)),
                                                static_cast<int32_t>(given.values.shape(1)), given.labels.data())};
  };
  ArraySource source;
  // The two training blocks have no label pointer: the class of a row follows from the block it is
  // in. Only given validation and test sets carry labels.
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
    // The generator starts from the number that is returned as "seed", so passing that number as
    // seed in a later call starts it from the same state.
    run.random.state = firstSeed;
    result = runTraining(run, source, MemorySink{}, observer);
  }
  // Comes before the look at the result: when the hook or Ctrl-C ended the run, the caller must
  // see that exception and not whatever the abandoned run returned.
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
  py::list unusable;
  for (CheckListKind kind : record.unusable) unusable.append(kind == CheckListKind::validation ? "validation" : "test");

  py::dict out;
  const TrainingResult& trained = **result;
  out["network"] = *trained.network;
  // Assigning the dereferenced networks copies them into Python objects, so they do not depend on
  // the result, which goes when the function returns. None stands for a run without a best
  // network.
  out["best_network"] = trained.bestNetwork ? py::cast(*trained.bestNetwork) : py::none();
  out["history"] = history;
  out["reports"] = reports;
  out["carved"] = carved;
  out["unusable"] = unusable;
  out["ended"] = record.ended;
  out["milliseconds"] = record.milliseconds;
  out["seed"] = firstSeed;
  out["narrower"] =
      record.narrower ? py::cast(std::make_pair(record.narrower->inputs, record.narrower->dimension)) : py::none();
  // Read after the run, so the rows are those the set holds at its end. The lookups need run and
  // its Samples, both still alive at this point.
  out["training_rows"] = sourceRows(run.training, trainingRows);
  // Given only for a carved set. The rows of a set the caller passed in were never training rows,
  // so they have no numbers to report.
  out["validation_rows"] = run.carveValidation ? py::object(sourceRows(run.validation, trainingRows)) : py::none();
  out["test_rows"] = run.carveTest ? py::object(sourceRows(run.test, trainingRows)) : py::none();
  return out;
}

// ---- Lists -------------------------------------------------------------------

// A list's Samples copied out of the engine: values row after row, labels, names.
struct CopiedSamples {
  // Independent of the engine's memory, so it can leave the released block that frees the Samples.
  // Row i starts at values[i * length]. classifyList fills only the labels and names.
  std::vector<float> values;
  std::vector<int32_t> labels;
  std::vector<std::string> names;
  int32_t length = 0;
};

void copySamples(const DataSet& set, int32_t length, CopiedSamples& out) {
  out.length = length;
  const size_t width = static_cast<size_t>(length);
  for (const Sample* sample : set.entries) {
    // Reads length floats from each Sample, so it must be given the length the set was loaded
    // with, and it expects no empty slots. It has to run before the store that owns the Samples is
    // destroyed.
    out.values.insert(out.values.end(), sample->data, sample->data + width);
    out.labels.push_back(sample->label);
    out.names.push_back(sample->name);
  }
}


py::list namesList(const std::vector<std::string>& names) {
  py::list list;
  // The names come from list files as raw bytes, so they are decoded like paths; a name that is
  // not UTF-8 would make a plain cast to str throw.
  for (const std::string& name : names) list.append(fileSystemText(name));
  return list;
}

template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
  // The product of shape must equal values.size(): the copy length comes from the vector, and
  // nothing here compares the two.
  py::array_t<T> array(shape);
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
  return array;
}

// Returns (X, y, names) of the Samples the engine's reader loads from a list text,
// its names opened from folder base (empty: the working directory), with
// vector_length as given (0: the first vector sets it); ValueError with the
// tool's message for a bad vector.
py::tuple listSamples(const std::string& text, int32_t listLabel, int32_t normalization, int32_t vectorLength,
                      const std::string& base) {
  if (vectorLength < 0) raise(PyExc_ValueError, "vector_length is 0 (the first vector sets it) or above");
  MaybeError error;
  CopiedSamples samples;
  {
    py::gil_scoped_release release;
    SampleStore store;  // freed when the call ends: the Samples are copied out first
    DataSet set;
    // Goes in as the wanted length and comes out as the one in use. With 0 the first vector
    // decides it, so the copy below has to use this variable and not vectorLength.
    int32_t length = vectorLength;
    error = loadClassList(set, store, text, listLabel, normalization, length, BinaryValues::now, base);
    // Has to happen inside the block, as set and store end with it. An error skips the copy and is
    // raised further down, once the GIL is held again.
    if (!error) copySamples(set, length, samples);
  }
  if (error) raiseError(*error);
  const auto rows = static_cast<py::ssize_t>(samples.labels.size());
  return py::make_tuple(arrayOf(samples.values, {rows, samples.length}), arrayOf(samples.labels, {rows}),
                        namesList(samples.names));
}

py::tuple loadList(const std::filesystem::path& file, int32_t listLabel, int32_t normalization, int32_t vectorLength,
                   const std::filesystem::path& base) {
  // Reading and parsing fail in different ways: a list that cannot be read is an OSError from
  // here, while bad contents are raised by listSamples. base reaches only the names inside the
  // list.
  const std::string path = file.string();
  std::optional<Result<std::string>> text;
  {
    py::gil_scoped_release release;
    text = readTextFile(path);
  }
  if (!*text) raiseUnreadable(text->error(), "class list");
  return listSamples(**text, listLabel, normalization, vectorLength, base.string());
}

// The forms open_sample_file tries.
enum class SampleForm { any, binary, text };

// Returns the count x length float32 vectors of the sample file that the list
// entry path opens from folder base (empty: the working directory) as the engine
// opens one (form "any": the binary form first, then the text form), or None when
// it yields none; ValueError for an unknown form.
py::object sampleFileVectors(const std::filesystem::path& file, const std::string& formName,
                             const std::filesystem::path& baseFolder) {
  // The form is settled before the GIL is released, since an unknown name has to raise.
  SampleForm form = SampleForm::any;
  if (formName == "binary") {
    form = SampleForm::binary;
  } else if (formName == "text") {
    form = SampleForm::text;
  } else if (formName != "any") {
    raise(PyExc_ValueError, "form is \"any\", \"binary\" or \"text\"");
  }
  const std::string name = file.string();
  const std::string base = baseFolder.string();
  std::vector<float> values;
  int32_t count = 0;
  int32_t length = 0;
  {
    py::gil_scoped_release release;
    SampleFile record;
    if (form == SampleForm::any) {
      openSampleFile(record, name, BinaryValues::now, base);
    } else if (form == SampleForm::binary) {
      // The data path is set by hand because the binary reader is given the path of the header
      // only. The header's name is derived from the entry as written, and base is put in front of
      // the result afterwards.
      record.path = pathUnderBase(base, name);
      openBinarySampleFile(record, pathUnderBase(base, headerPath(name)));
    } else {
      readTextSampleFile(record, pathUnderBase(base, name));
    }
    count = record.count;
    length = record.length;
    // The record's vectors are pointers into memory that releaseSampleFile gives back, so the
    // values are copied first. They end up row after row, as arrayOf expects for a count x length
    // shape.
    for (const float* vector : record.vectors) values.insert(values.end(), vector, vector + length);
    releaseSampleFile(record);
  }
  if (count <= 0 || length <= 0) return py::none();
  return arrayOf(values, {count, length});
}

// Mode "r" on a list and a network file, as the command line runs it.
py::tuple classifyList(const std::filesystem::path& networkFile, const std::filesystem::path& listFile,
                       int32_t normalization, float threshold, bool width) {
  // The paths are turned into strings, and the results into arrays, while the GIL is held. The
  // released block between them uses C++ values only.
  const std::string networkPath = networkFile.string();
  const std::string listPath = listFile.string();
  MaybeError error;
  std::optional<std::pair<int32_t, int32_t>> narrowerWidth;
  std::vector<float> outputs;
  CopiedSamples samples;
  {
    py::gil_scoped_release release;
    ClassificationRun run;
    run.TH = threshold;
    run.normalization = normalization;
    ClassificationObserver observer;
    observer.event = [&](const ClassificationEvent& event) {
      if (const auto* e = std::get_if<InputLayerNarrower>(&event)) {
        narrowerWidth = std::make_pair(e->inputs, e->dimension);
      }
    };
    const Result<ClassificationResult> result = runClassification(run, {listPath, networkPath}, observer);
    // The error is copied out because result ends with the block, and raising has to wait until
    // after it.
    if (!result) error = result.error();
    if (!error) {
      // Outputs and Samples are walked separately but returned as parallel arrays: entry i of the
      // verdicts has to belong to entry i of the set. The row count below is taken from the
      // outputs and used for the labels too.
      for (const Classification& verdict : result->verdicts) outputs.push_back(verdict.output);
      for (const Sample* sample : run.set.entries) {
        samples.labels.push_back(sample->label);
        samples.names.push_back(sample->name);
      }
    }
  }
  if (error) raiseError(*error);
  const auto rows = static_cast<py::ssize_t>(outputs.size());
  py::tuple result =
      py::make_tuple(namesList(samples.names), arrayOf(outputs, {rows}), arrayOf(samples.labels, {rows}));
  // Without width the caller gets three values, with it four; the fourth is the pair (inputs,
  // dimension) or None when no narrower input layer was reported.
  if (!width) return result;
  return py::make_tuple(result[0], result[1], result[2], narrowerWidth ? py::cast(*narrowerWidth) : py::none());
}

// ---- Signatures ----------------------------------------------------------------

// inspect.signature reads a compiled function's parameters from a docstring that
// starts "name(a, b=1)\n--\n\n", which pybind11 does not write. Returns that start,
// made from the first line pybind11 writes ("name(a: T, b: U = 1) -> R"), with
// "self, /" first for a method; "" for a line of another form.
std::string textSignature(const std::string& doc, bool method) {
  // For an overloaded function pybind11's first line is just "name(*args, **kwargs)" without an
  // arrow, so it finds no ") -> " below and is left without a signature.
  const std::string line = doc.substr(0, doc.find('\n'));
  const size_t open = line.find('(');
  const size_t close = line.rfind(") -> ");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::vector<std::string> parameters;
  int depth = 0;
  size_t start = open + 1;
  // Splits at commas outside all brackets, so tuple[int, int] stays in one piece. The step at
  // close counts as a comma and flushes the last parameter. From "f(a: int, b: float = 1) -> None"
  // come "a" and "b=1", and the text starts "f(a, b=1)".
  for (size_t i = open + 1; i <= close; ++i) {
    const char c = i < close ? line[i] : ',';
    if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string part = line.substr(start, i - start);
      part.erase(0, part.find_first_not_of(' '));
      // The name ends at the colon before the type. Entries without a type, such as *args, have no
      // colon and are taken whole.
      std::string parameter = part.substr(0, part.find(':'));
      const size_t equals = part.find(" = ");
      if (equals != std::string::npos) parameter += "=" + part.substr(equals + 3);
      // An empty parameter list gives one empty part, which is dropped here, so "f() -> None"
      // turns into "f()".
      if (!parameter.empty()) parameters.push_back(parameter);
      start = i + 1;
    }
  }
  std::string text = line.substr(0, open) + "(";
  for (size_t i = 0; i < parameters.size(); ++i) {
    text += (i > 0 ? ", " : "") + parameters[i];
    // The slash makes self positional only. The method predict comes out as "predict(self, /, X,
    // normalization=0, threads=None)".
    if (method && i == 0) text += ", /";
  }
  return text + ")\n--\n\n";
}

void addTextSignature(PyObject* function, bool method) {
  // Anything that is not a compiled function is left alone, a null pointer included, so the caller
  // need not sort out what it finds in a class.
  if (function == nullptr || !PyCFunction_Check(function)) return;
  PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  if (definition->ml_doc == nullptr) return;
  const std::string doc = definition->ml_doc;
  const std::string text = textSignature(doc, method);
  if (text.empty()) return;
  // pybind11 allocated the docstring with malloc and frees it the same way.
  char* old = const_cast<char*>(definition->ml_doc);
  // The old docstring follows the new start in full. Python shows the start as the text signature
  // and cuts it from __doc__, so the help text reads as before. strdup allocates with malloc,
  // which fits the way pybind11 later frees it.
  definition->ml_doc = strdup((text + doc).c_str());
  std::free(old);
}

// Gives every function of the module and every method of its classes a signature
// that inspect.signature reads.
void addTextSignatures(const py::module_& m) {
  // Changes only the docstrings the functions point to and not the dictionaries, so both can be
  // walked while this goes on.
  for (const auto item : m.attr("__dict__").cast<py::dict>()) {
    PyObject* value = item.second.ptr();
    if (PyCFunction_Check(value)) addTextSignature(value, false);
    if (!PyType_Check(value)) continue;
    // A class's __dict__ is a read-only view and not a dict, hence the call of items(). pybind11
    // wraps methods as instance methods, and those have a self; static methods are unwrapped
    // through __func__ and have none.
    for (const auto member : py::reinterpret_borrow<py::object>(value).attr("__dict__").attr("items")()) {
      PyObject* entry = member.cast<py::tuple>()[1].ptr();
      if (PyInstanceMethod_Check(entry)) {
        addTextSignature(PyInstanceMethod_GET_FUNCTION(entry), true);
      } else if (PyObject_TypeCheck(entry, &PyStaticMethod_Type)) {
        addTextSignature(py::reinterpret_borrow<py::object>(entry).attr("__func__").ptr(), false);
      }
    }
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  // Memory the engine cannot get ends a call as it ends the command line: as
  // the kind OutOfMemory.
  py::register_exception_translator([](std::exception_ptr raised) {
    // An exception of another type leaves this function again, and pybind11 then offers it to the
    // next translator, so only the two kinds caught here are affected.
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError, errorMessage(errorOf(ErrorKind::OutOfMemory)).c_str());
    } catch (const std::length_error&) {
      // By default pybind11 would turn a length_error into a ValueError. A container asked for
      // more elements than it can ever hold is a matter of memory here, so it gets the same
      // exception and text as bad_alloc.
      PyErr_SetString(PyExc_MemoryError, errorMessage(errorOf(ErrorKind::OutOfMemory)).c_str());
    }
  });
  // Registers the record types before the functions that return them are bound; an object of a
  // type that is not registered cannot be passed to Python.
  bindStatistics(m);
  m.doc() = "The vostek engine: networks, training and classification over NumPy arrays, the tool's list reader.";

  // No py::init is bound, so Network() fails. Objects come from the static methods, from training,
  // from copying or from unpickling.
  py::class_<Network> network(m, "Network", R"(A feed-forward network of the tool: layer sizes, the activation code of the
input layer and of every later layer (1 the logistic sigmoid, any other the
identity), a shift and a scale per input (an input x enters as (x + shift) * scale)
and every weight, layer by layer and neuron by neuron, the bias weight first.)");
  network
      .def_static("load", &loadNetworkFile, py::arg("path"),
                  "Reads a network file. OSError when it cannot be read, ValueError when it is no usable "
                  "network file. A file of layer sizes only gives a network without weights (complete False).")
      .def_static(
          "from_text",
          [](const std::string& text) {
            Network network = networkOfText(text);
            if (network.status == networkFailed) raise(PyExc_ValueError, "not a usable network file text");
            return network;
          },
          py::arg("text"), "Reads a network from the text of a network file.")
      .def_static(
          "from_sizes",
          [](const std::vector<int32_t>& sizes, const py::object& hidden, const py::object& output,
             const py::object& input) {
            const int32_t hiddenCode = activationCode(hidden);
            const int32_t outputCode = activationCode(output);
            // The codes are compared, not the arguments, so "logistic" for one and "sigmoid" for
            // the other agree.
            if (hiddenCode != outputCode) {
              raise(PyExc_ValueError,
                    "the network file holds one activation for every layer after the input layer: "
                    "hidden_activation and output_activation must be the same");
            }
            return networkOfSizes(sizes, activationCode(input), outputCode);
          },
          py::arg("sizes"), py::arg("hidden_activation") = "sigmoid", py::arg("output_activation") = "sigmoid",
          py::arg("input_activation") = "identity",
          R"(Returns a network of these layer sizes (inputs first, one output neuron), as a
file of sizes only gives it: shift 0 and scale 1 for every input and no weights
yet (complete False): training draws them from its seed. The file holds one
activation for the input layer and one for every later layer, so
hidden_activation and output_activation must agree ("sigmoid", "identity" or a
code).)")
      .def("save", &saveNetworkFile, py::arg("path"),
           "Writes the network file as the tool does: a new file replaces the old one only once complete. "
           "OSError when the save fails (the old file is left as it was).")
      .def(
          "to_text", [](const Network& network) { return networkText(filled(network)); },
          "Returns the text of the network file.")
      .def_property_readonly(
          "sizes", [](const Network& network) { return py::tuple(py::cast(sizesOf(filled(network)))); },
          "Neurons per layer, the input layer first.")
      .def_property_readonly(
          "activations",
          [](const Network& given) {
            const Network& network = filled(given);
            return py::make_tuple(network.layers[0].activation, network.layers[1].activation);
          },
          "The activation codes of the input layer and of every later layer (1: sigmoid).")
      .def_property_readonly(
          "complete", [](const Network& network) { return filled(network).status == networkComplete; },
          "False while the network has no weights (a file of sizes only).")
      .def_property(
          "shifts",
          [](const Network& given) {
            const Network& network = filled(given);
            return readOnlyCopy(network.shifts.data(), {inputsOf(network)});
          },
          [](Network& network, const FloatArray& values) { assignValues(filled(network).shifts, values, "shifts"); },
          "The shift of each input, as a read-only float32 copy; assign a whole array to change them.")
      .def_property(
          "scales",
          [](const Network& given) {
            const Network& network = filled(given);
            return readOnlyCopy(network.scales.data(), {inputsOf(network)});
          },
          [](Network& network, const FloatArray& values) { assignValues(filled(network).scales, values, "scales"); },
          "The scale of each input, as a read-only float32 copy; assign a whole array to change them.")
      .def_property(
          "weights",
          [](const Network& given) {
            const Network& network = filled(given);
            return readOnlyCopy(network.weights.data(), {static_cast<py::ssize_t>(network.weights.size())});
          },
          [](Network& network, const FloatArray& values) {
            // The values go in first: an array of the wrong length raises there, and a network
            // without weights then stays incomplete instead of being marked ready to predict.
            assignValues(filled(network).weights, values, "weights");
            network.status = networkComplete;
          },
          "Every weight in file order (layer by layer, neuron by neuron, the bias weight first), as a "
          "read-only float32 copy; assigning a whole array makes the network complete.")
      .def(
          "layer_weights",
          [](const Network& given, int32_t l) {
            const Network& network = filled(given);
            // The test for l < 1 comes before the cast to size_t, which would turn a negative
            // number into a huge one. Layer 0 has no weights. With sizes (4, 3, 1) the valid
            // layers are 1 and 2.
            if (l < 1 || static_cast<size_t>(l) >= network.layers.size()) {
              raise(PyExc_IndexError,
                    "layers after the input layer are 1 ... " + std::to_string(network.layers.size() - 1));
            }
            const Layer& layer = network.layers[static_cast<size_t>(l)];
            // Starts at neuron 0 and takes the layer's weights as one contiguous block, a row per
            // neuron. With sizes (4, 3, 1), layer 1 has shape (3, 5) and layer 2 shape (1, 4); the
            // extra column is the bias.
            return readOnlyCopy(neuronWeights(network, l, 0), {neuronsOf(layer), layer.inputs + 1});
          },
          py::arg("layer"),
          "Returns the weights of layer l >= 1 as a read-only (neurons, inputs + 1) array, the bias weight in "
          "column 0.")
      .def("predict", &predict, py::arg("X"), py::arg("normalization") = 0, py::arg("threads") = py::none(),
           R"(Returns the float32 output for each row of X, bit for bit as mode "r" computes it
for a sample of those values. normalization: the per-vector method given in
training (4 energy, 5 each vector to 0.1-0.9), applied to each row first, as mode
"r" applies it while it loads; the data-set methods live in the network's shifts
and scales. Extra columns are not fed to the network (a warning says so).
threads: as vostek.train's (None: the process's limit; -1: every processor).)")
      .def("__copy__", [](const Network& network) { return filled(network); })
      .def(
          "__deepcopy__", [](const Network& network, const py::object&) { return filled(network); }, py::arg("memo"))
      .def("__repr__",
           [](const Network& network) {
             std::string sizes;
             for (int32_t size : sizesOf(filled(network))) sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
             return "Network(sizes=(" + sizes +
                    "), complete=" + (network.status == networkComplete ? "True" : "False") + ")";
           })
      .def("__reduce__", [](const Network& network) {
        // Every pickle protocol rebuilds the network through one module function; the
        // default reduction of protocols 0 and 1 cannot make a pybind11 object.
        return py::make_tuple(py::module_::import("vostek").attr("_network_from_state"),
                              py::make_tuple(networkState(filled(network))));
      });
  // Network.__new__ gives an empty Network that only __setstate__ fills: pickles of
  // the earlier release (protocol 2 and later) are cls.__new__(cls) and then
  // __setstate__(state). Until then every other use raises (see filled); pickles
  // made now go through __reduce__ and never meet the empty one.
  const py::handle networkType = network;
  network.attr("__new__") = py::staticmethod(py::cpp_function(
      [networkType](const py::handle& type, const py::args& args, const py::kwargs& kwargs) -> py::object {
        // Only the class itself passes, so a subclass is refused just like extra arguments.
        if (!type.is(networkType) || !args.empty() || !kwargs.empty()) {
          raise(PyExc_TypeError,
                "a Network comes from Network.load, Network.from_text or Network.from_sizes; Network.__new__ "
                "takes the class Network alone and gives an empty Network for unpickling");
        }
        return py::cast(Network{});
      },
      py::name("__new__")));
  // pybind11 takes a function named __setstate__ for a constructor and skips it on an
  // object already made, so the function is made under another name.
  network.attr("__setstate__") = py::cpp_function(
      [](Network& network, const py::tuple& state) {
        if (!network.layers.empty()) {
          raise(PyExc_RuntimeError,
                "__setstate__ fills only the empty Network of Network.__new__; this one holds a network");
        }
        // The new network is complete before it is assigned. A state that raises leaves the object
        // empty, and __setstate__ can be tried again.
        network = networkFromState(state);
      },
      py::name("_setstate"), py::is_method(network), py::arg("state"),
      "Fills the empty Network of Network.__new__ from a pickled state (as earlier pickles do).");
  m.def("_network_from_state", &networkFromState, py::arg("state"),
        "Rebuilds a pickled Network from its state (sizes, activations, status, shifts, scales, weights).");

  // The names are matched to the parameters of train by position, X1 to class1 and sample_weight
  // to weightsGiven, so both lists must be kept in the same order.
  m.def("train", &train, py::arg("X1"), py::arg("X2"), py::arg("network"), py::arg("epochs"), py::arg("population"),
        py::arg("crossover"), py::arg("mutation"), py::arg("normalization"), py::arg("fitness"), py::arg("threshold"),
        py::arg("tolerance"), py::arg("validation"), py::arg("test"), py::arg("seed"), py::arg("hook"),
        py::arg("threads"), py::arg("sample_weight") = py::none(),
        "The training run of mode \"t\" on arrays; see vostek.train.");
  // arg_v sets the text shown for the default. The '' is a literal that inspect can read out of
  // the signature, whereas the repr of a path object would be a call, which it cannot.
  m.def("load_list", &loadList, py::arg("path"), py::arg("list_label") = 0, py::arg("normalization") = 0,
        py::arg("vector_length") = 0, py::arg_v("base", std::filesystem::path(), "''"),
        "Loads a class list as the tool does: (X float32, y int32, names); names are opened as the tool run in "
        "folder base opens them (\"\": the working directory; the list path itself is not under base), and "
        "vector_length 0 lets the first vector set the length. OSError when the list cannot be read, ValueError "
        "with the tool's message for a bad vector.");
  m.def(
      "parse_list",
      [](const py::bytes& text, int32_t listLabel, int32_t normalization, int32_t vectorLength,
         const std::filesystem::path& base) {
        // The bytes are taken over without decoding, so a list whose names are not UTF-8 can be
        // parsed from memory as from a file.
        return listSamples(text.cast<std::string>(), listLabel, normalization, vectorLength, base.string());
      },
      py::arg("text"), py::arg("list_label") = 0, py::arg("normalization") = 0, py::arg("vector_length") = 0,
      py::arg_v("base", std::filesystem::path(), "''"),
      "Loads the class list of this text (bytes) as load_list loads a file's.");
  m.def("open_sample_file", &sampleFileVectors, py::arg("path"), py::arg("form") = "any",
        py::arg_v("base", std::filesystem::path(), "''"),
        "Returns the (count, length) float32 vectors of a sample file as a list entry opens it from folder base "
        "(\"\": the working directory; the \".hea\" header path taken from the name, then put under base) "
        "(form \"any\": binary with its header first, then text; or only \"binary\" or \"text\"), or None "
        "when it yields none.");
  m.def("classify", &classifyList, py::arg("network_path"), py::arg("list_path"), py::arg("normalization") = 0,
        py::arg("threshold") = 0.5f, py::arg("width") = false,
        "Mode \"r\" without its printing: (names, float32 outputs, labels) of the list's samples, and with "
        "width (input layer neurons, data dimension) when the network takes fewer values than the vectors "
        "hold (None otherwise). Where mode \"r\" would stop: OSError when the list or the network file cannot "
        "be read, ValueError with the tool's message for their contents.");
  addTextSignatures(m);  // last: after every function is defined
}
