#pragma once
// Training runs on arrays: vostek._core.train, and the table of fitness measures.
#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void bindTraining(py::module_& m);

}  // namespace binding
