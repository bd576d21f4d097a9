#pragma once
// vostek._core.Network: the tool's network as a Python object, read from and
// saved to its file, made from layer sizes, pickled; the engine's Network inside.
#include <pybind11/pybind11.h>

#include <string>

#include "net/network.h"

namespace binding {

namespace py = pybind11;

// A Network made by Network.__new__ (as unpickling makes it, before __setstate__)
// holds no layers; every other use raises here instead of reading what is not there.
const Network& filled(const Network& network);

// Defines the class Network; the other topics add their methods to it.
py::class_<Network> bindNetwork(py::module_& m);

}  // namespace binding
