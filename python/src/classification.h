#pragma once
// Classification: mode "r" on a list and a network file, a Network's outputs for
// the rows of an array, and the decisions and statistics over outputs.
#include <pybind11/pybind11.h>

#include "net/network.h"

namespace binding {

namespace py = pybind11;

void bindClassification(py::module_& m, py::class_<Network>& network);

}  // namespace binding
