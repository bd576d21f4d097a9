#pragma once
// Text signatures of the compiled functions, for inspect.signature.
#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

// Gives every function of the module and every method of its classes a signature
// that inspect.signature reads (call it last, once every function is defined).
void addTextSignatures(const py::module_& m);

}  // namespace binding
