/*
 * Wraps the engine's Network as a Python class: building one from a file, a text, layer sizes or a
 * pickled state, saving it, and reading or replacing its shifts, scales and weights. Files and
 * texts go through networkOfText, which leaves a bad text to be seen in the status, while
 * from_sizes and pickled states share networkOfSizes and its limits. An object fresh from __new__
 * has no layers, and filled stands in front of the accessors to stop its use. Reading and writing
 * a file happen with the GIL released, on local data; checks and raised errors come with it held.
 */
#include "network.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "data/text_file.h"
#include "net/network_file.h"
#include "training/memory_report.h"
#include "platform/memory.h"
#include "errors.h"
#include "gil.h"
#include "values.h"

namespace binding {

// An empty layer list is the one sign of an unfilled object. The argument comes back as the same
// reference, so the check can be wrapped around a use in place, as in
// networkText(filled(network)), without copying the weights.
const Network& filled(const Network& network) {
  if (network.layers.empty()) {
    raise(PyExc_RuntimeError,
          "this Network holds no network yet: Network.__new__ made it and only __setstate__ fills it "
          "(a Network comes from Network.load, Network.from_text, Network.from_sizes or a pickle)");
  }
  return network;
}

// filled for the property setters, which change the network.
static Network& filled(Network& network) {
  // The cast picks the const overload above. Without it the call would resolve to this same
  // function and recurse without end.
  filled(static_cast<const Network&>(network));
  return network;
}

namespace {

// An activation given by name or by the code the file stores.
int32_t activationCode(const py::object& activation) {
  // Names are matched exactly, so "Sigmoid" is refused. "logistic" and "linear" are second names
  // for the same two codes.
  if (py::isinstance<py::str>(activation)) {
    const std::string name = activation.cast<std::string>();
    if (name == "sigmoid" || name == "logistic") return activationSigmoid;
    if (name == "identity" || name == "linear") return activationIdentity;
    raise(PyExc_ValueError, "activation " + name + " is neither \"sigmoid\" nor \"identity\"");
  }
  // Python's bool is a subclass of int, so True would pass the integer test and become code 1; it
  // has to be turned away before the cast.
  if (py::isinstance<py::bool_>(activation) || !py::isinstance<py::int_>(activation)) {
    raise(PyExc_TypeError, "an activation is \"sigmoid\", \"identity\" or the code the file stores");
  }
  // An integer is not held to the two named codes: a file may store another number, which counts
  // as the identity, and such a network must be possible to rebuild.
  return activation.cast<int32_t>();
}

// Returns a network of these sizes, input coefficients shift 0 and scale 1, and
// no weights yet (status 1, as a file of sizes only): training draws them.
Network networkOfSizes(const std::vector<int32_t>& sizes, int32_t inputActivation, int32_t otherActivation) {
  // The limits of the network file: a later hidden layer may have no neurons
  // (the next layer then sees only its biases).
  if (sizes.size() < 2) raise(PyExc_ValueError, "a network needs at least 2 layers (inputs and one output)");
  // Zero gets through here on purpose, for later hidden layers: sizes 4, 3, 0, 1 are accepted,
  // while 4, 0, 1 fail the next check because layer 1 is empty.
  for (int32_t size : sizes) {
    if (size < 0) raise(PyExc_ValueError, "a layer size is never negative");
  }
  // Both elements exist because the length was checked first. With two layers, layer 1 is the
  // output layer itself, so 4, 1 is the smallest shape in layer count.
  if (sizes[0] < 1 || sizes[1] < 1) raise(PyExc_ValueError, "the input layer and layer 1 need at least one neuron");
  if (sizes.back() != 1) raise(PyExc_ValueError, "the output layer has exactly one neuron");
  Network network;
  for (int32_t size : sizes) network.layers.push_back(makeLayer(size));
  // MemoryError before anything large is allocated.
  try {
    // A bad_alloc from this step is caught here so that Python gets a MemoryError naming the
    // amount needed and the amount obtainable.
    connectLayers(network, nullptr, nullptr, inputActivation, otherActivation);
  } catch (const std::bad_alloc&) {
    // UINT64_MAX marks a size that could not be worked out. If networkBytes throws as well, the
    // value stays and the message says "more than 2^64 bytes" instead of a number.
    uint64_t bytes = UINT64_MAX;
    try {
      bytes = networkBytes(network.layers);
    } catch (const std::bad_alloc&) {
    }
    const std::string needs = bytes == UINT64_MAX ? "more than 2^64 bytes" : std::to_string(bytes) + " bytes";
    raise(PyExc_MemoryError, "out of memory: a network of these sizes needs " + needs + ", this process can get " +
                                 std::to_string(obtainableMemory(currentMemoryFigures())));
  }
  // With this status the property complete reads False. Assigning the weights property later
  // switches it to networkComplete.
  network.status = networkRandomWeights;
  return network;
}


// The counts come in layer order, inputs first, which is the order networkOfSizes expects, so the
// result can rebuild the same shape.
std::vector<int32_t> sizesOf(const Network& network) {
  std::vector<int32_t> sizes;
  for (const Layer& layer : network.layers) sizes.push_back(layer.neuronCount);
  return sizes;
}

// The pickled form of a network: sizes, the two activation codes, the status and
// the shifts, scales and weights as float32 bytes.
py::tuple networkState(const Network& network) {
  // The floats are copied as they lie in memory, 4 bytes each in the machine's byte order, so
  // values return bit for bit, with no rounding through text.
  auto bytes = [](const std::vector<float>& values) {
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  };
  // networkFromState reads these seven items by index and checks their number, so a change of
  // order or count must be made in both functions, and pickles already written keep the old
  // layout.
  return py::make_tuple(sizesOf(network), network.layers[0].activation, network.layers[1].activation,
                        static_cast<int32_t>(network.status), bytes(network.shifts), bytes(network.scales),
                        bytes(network.weights));
}

// Returns the network of a networkState tuple; ValueError for any other value.
Network networkFromState(const py::tuple& state) {
  if (state.size() != 7) raise(PyExc_ValueError, "not the state of a Network");
  const int32_t status = state[3].cast<int32_t>();
  // A state that carries networkFailed or an unknown number is refused, so unpickling cannot
  // produce a status that the load functions would have rejected.
  if (status != networkComplete && status != networkRandomWeights)
    raise(PyExc_ValueError, "not the state of a Network");
  // Building from the sizes first applies the same limits as from_sizes and gives the three
  // vectors their lengths, which fill then compares with the pickled bytes.
  Network network =
      networkOfSizes(state[0].cast<std::vector<int32_t>>(), state[1].cast<int32_t>(), state[2].cast<int32_t>());
  // networkOfSizes leaves networkRandomWeights, so the pickled status has to be put in afterwards
  // or a complete network would come back as incomplete.
  network.status = static_cast<NetworkStatus>(status);
  auto fill = [](std::vector<float>& target, const py::handle& bytes) {
    const std::string data = bytes.cast<std::string>();
    // The length must match exactly before memory is copied. For sizes 3, 2, 1 there are 2 * (3 +
    // 1) + 1 * (2 + 1) = 11 weights, so 44 bytes are expected, and 12 bytes each for shifts and
    // scales.
    if (data.size() != target.size() * sizeof(float)) raise(PyExc_ValueError, "not the state of a Network");
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!data.empty()) std::memcpy(target.data(), data.data(), data.size());
  };
  fill(network.shifts, state[4]);
  fill(network.scales, state[5]);
  fill(network.weights, state[6]);
  return network;
}

// Only running out of memory raises here. A text that is no usable network comes back with status
// networkFailed, and the caller must test it, since one caller can name a file and the other
// cannot.
Network networkOfText(const std::string& text) {
  Network network;
  try {
    loadNetworkText(network, text);
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, "out of memory: the network's layer sizes ask for more memory than this process can get");
  }
  return network;
}

Network loadNetworkFile(const std::filesystem::path& file) {
  const std::string path = file.string();
  std::optional<Result<std::string>> text;
  // The lambda touches only the local path and result, no Python object, as it must while other
  // threads hold the GIL. The optional starts empty and is filled inside.
  withoutGil([&] { text = readTextFile(path); });
  if (!*text) raiseUnreadable(text->error(), "network file");
  // The first star opens the optional, the second the Result, which is known to hold a text after
  // the check above. Parsing runs with the GIL held again, because networkOfText may raise.
  Network network = networkOfText(**text);
  if (network.status == networkFailed) raiseError(errorAbout(ErrorKind::NetworkNotLoaded, path));
  return network;
}

void saveNetworkFile(const Network& given, const std::filesystem::path& file) {
  const std::string path = file.string();
  const Network network = filled(given);  // another thread may change the object meanwhile
  MaybeError error;
  // The error is only stored in the lambda and raised after it, since setting a Python exception
  // needs the GIL.
  withoutGil([&] { error = saveNetwork(network, path); });
  if (error) raiseError(*error);
}

// The package's thread count for `threads` (None: the limit joblib or threadpoolctl

}  // namespace

// The accessors below take their network through filled before touching layers or vectors. A new
// method or property needs the same call, because Python code can get hold of an empty Network
// through __new__.
py::class_<Network> bindNetwork(py::module_& m) {
  py::class_<Network> network(m, "Network",
                              R"(A feed-forward network of the tool: layer sizes, the activation code of the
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
            // A text has no path to report, so this is a plain ValueError and not the file error
            // that load raises.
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
            // Codes are compared, not the given names, so "sigmoid" with "logistic" agrees.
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
           "OSError when the save fails, its errno the reason of the step that failed and its filename the path "
           "(the old file is left as it was).")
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
            // Layer 1 answers for the later layers too, which share one activation.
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
            // The status changes only after the values are in. If assignValues raises, the network
            // keeps the status it had.
            assignValues(filled(network).weights, values, "weights");
            network.status = networkComplete;
          },
          "Every weight in file order (layer by layer, neuron by neuron, the bias weight first), as a "
          "read-only float32 copy; assigning a whole array makes the network complete.")
      .def(
          "layer_weights",
          [](const Network& given, int32_t l) {
            const Network& network = filled(given);
            // The test against 1 comes before the cast, as a negative number would turn into a
            // huge unsigned one. A network of 3 layers accepts 1 and 2; layer 0 has no weights,
            // being the input.
            if (l < 1 || static_cast<size_t>(l) >= network.layers.size()) {
              raise(PyExc_IndexError,
                    "layers after the input layer are 1 ... " + std::to_string(network.layers.size() - 1));
            }
            const Layer& layer = network.layers[static_cast<size_t>(l)];
            // The pointer to neuron 0 covers the whole layer, because its neurons' weights lie one
            // after another. A layer of 2 neurons with 3 inputs gives shape (2, 4).
            return readOnlyCopy(neuronWeights(network, l, 0), {neuronsOf(layer), layer.inputs + 1});
          },
          py::arg("layer"),
          "Returns the weights of layer l >= 1 as a read-only (neurons, inputs + 1) array, the bias weight in "
          "column 0.")
      .def("__copy__", [](const Network& network) { return filled(network); })
      .def(
          "__deepcopy__", [](const Network& network, const py::object&) { return filled(network); }, py::arg("memo"))
      .def("__repr__",
           [](const Network& network) {
             std::string sizes;
             // The separator is left out while the text is still empty, so sizes 4, 3, 1 give
             // "Network(sizes=(4, 3, 1), complete=False)" before training.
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
  // The captured handle owns no reference to the class. The class holds this function, so an
  // owning capture would tie the two into a cycle.
  network.attr("__new__") = py::staticmethod(py::cpp_function(
      [networkType](const py::handle& type, const py::args& args, const py::kwargs& kwargs) -> py::object {
        // The class is compared by identity, so a Python subclass is refused as well, and so is an
        // extra argument.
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
        // Refusing a second fill keeps an existing network from being replaced through
        // __setstate__.
        if (!network.layers.empty()) {
          raise(PyExc_RuntimeError,
                "__setstate__ fills only the empty Network of Network.__new__; this one holds a network");
        }
        // The new network is built completely before the assignment, so a state that raises leaves
        // the object empty and still open to a correct one.
        network = networkFromState(state);
      },
      py::name("_setstate"), py::is_method(network), py::arg("state"),
      "Fills the empty Network of Network.__new__ from a pickled state (as earlier pickles do).");
  // __reduce__ fetches this function as an attribute of the vostek package, not of _core, so the
  // package has to expose it under this exact name or pickling fails.
  m.def("_network_from_state", &networkFromState, py::arg("state"),
        "Rebuilds a pickled Network from its state (sizes, activations, status, shifts, scales, weights).");

  return network;
}

}  // namespace binding
