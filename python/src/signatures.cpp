#include "signatures.h"

#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace binding {

namespace {

// inspect.signature reads a compiled function's parameters from a docstring that
// starts "name(a, b=1)\n--\n\n", which pybind11 does not write. Returns that start,
// made from the first line pybind11 writes ("name(a: T, b: U = 1) -> R"), with
// "self, /" first for a method; "" for a line of another form.
std::string textSignature(const std::string& doc, bool method) {
  const std::string line = doc.substr(0, doc.find('\n'));
  const size_t open = line.find('(');
  const size_t close = line.rfind(") -> ");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::vector<std::string> parameters;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i <= close; ++i) {
    const char c = i < close ? line[i] : ',';
    if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string part = line.substr(start, i - start);
      part.erase(0, part.find_first_not_of(' '));
      std::string parameter = part.substr(0, part.find(':'));
      const size_t equals = part.find(" = ");
      if (equals != std::string::npos) parameter += "=" + part.substr(equals + 3);
      if (!parameter.empty()) parameters.push_back(parameter);
      start = i + 1;
    }
  }
  std::string text = line.substr(0, open) + "(";
  for (size_t i = 0; i < parameters.size(); ++i) {
    text += (i > 0 ? ", " : "") + parameters[i];
    if (method && i == 0) text += ", /";
  }
  return text + ")\n--\n\n";
}

void addTextSignature(PyObject* function, bool method) {
  if (function == nullptr || !PyCFunction_Check(function)) return;
  PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  if (definition->ml_doc == nullptr) return;
  const std::string doc = definition->ml_doc;
  const std::string text = textSignature(doc, method);
  if (text.empty()) return;
  // pybind11 allocated the docstring with malloc and frees it the same way.
  char* old = const_cast<char*>(definition->ml_doc);
  definition->ml_doc = strdup((text + doc).c_str());
  std::free(old);
}

}  // namespace

void addTextSignatures(const py::module_& m) {
  for (const auto item : m.attr("__dict__").cast<py::dict>()) {
    PyObject* value = item.second.ptr();
    if (PyCFunction_Check(value)) addTextSignature(value, false);
    if (!PyType_Check(value)) continue;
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

}  // namespace binding
