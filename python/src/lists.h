#pragma once
// The tool's class lists and sample files read into arrays, as its runs read them.
#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void bindLists(py::module_& m);

}  // namespace binding
