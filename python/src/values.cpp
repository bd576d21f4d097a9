/*
 * Checks arrays arriving from Python and builds the arrays, strings and lists handed back. Float
 * data is copied, so neither side keeps a pointer into the other's memory, and a wrong shape
 * raises ValueError before anything is copied.
 */
#include "values.h"

#include "errors.h"

namespace binding {

std::pair<size_t, int32_t> matrixShape(const FloatArray& values, const char* what) {
  if (values.ndim() != 2) raise(PyExc_ValueError, std::string(what) + " must be 2-D: one vector per row");
  // The column count is returned as int32_t, hence the upper limit. Zero rows pass: a 0 x 3 array
  // gives {0, 3}.
  if (values.shape(1) < 1 || values.shape(1) > INT32_MAX) {
    raise(PyExc_ValueError, std::string(what) + " needs at least one value per row");
  }
  return {static_cast<size_t>(values.shape(0)), static_cast<int32_t>(values.shape(1))};
}

py::array_t<float> readOnlyCopy(const float* data, std::vector<py::ssize_t> shape) {
  py::array_t<float> copy(shape);
  if (copy.size() > 0) std::memcpy(copy.mutable_data(), data, static_cast<size_t>(copy.size()) * sizeof(float));
  // The flag is cleared last, since mutable_data refuses a read-only array.
  copy.attr("setflags")(py::arg("write") = false);
  return copy;
}

// The target is never resized; its present size is the length demanded.
void assignValues(std::vector<float>& target, const FloatArray& values, const char* what) {
  if (values.ndim() != 1 || static_cast<size_t>(values.shape(0)) != target.size()) {
    raise(PyExc_ValueError, std::string(what) + " takes a 1-D array of " + std::to_string(target.size()) + " values");
  }
  std::memcpy(target.data(), values.data(), target.size() * sizeof(float));
}

py::str fileSystemText(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<py::ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  // The decoder returned a new reference, which is taken over here; borrowing it would leak the
  // string.
  return py::reinterpret_steal<py::str>(decoded);
}

py::list namesList(const std::vector<std::string>& names) {
  py::list list;
  for (const std::string& name : names) list.append(fileSystemText(name));
  return list;
}

int32_t threadCount(const py::object& threads) {
  return py::module_::import("vostek._options").attr("thread_count")(threads).cast<int32_t>();
}

}  // namespace binding
