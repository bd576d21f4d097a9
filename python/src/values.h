#pragma once
// NumPy arrays and Python values to and from the engine's: shapes checked where
// an array is taken, copies handed out read-only, names decoded as the file
// system encodes them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace binding {

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using LabelArray = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// Returns rows x columns of a 2-D array (a list of vectors); ValueError otherwise.
std::pair<size_t, int32_t> matrixShape(const FloatArray& values, const char* what);

// Returns a read-only float32 copy of data in this shape.
py::array_t<float> readOnlyCopy(const float* data, std::vector<py::ssize_t> shape);

// Copies values, a 1-D array of target.size() values, into target; ValueError otherwise.
void assignValues(std::vector<float>& target, const FloatArray& values, const char* what);

// Returns a fresh array of values in this shape.
template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
  py::array_t<T> array(shape);
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
  return array;
}

// Returns a name the engine read from a file as Python's file-system string.
py::str fileSystemText(const std::string& text);

// Returns the names as a list of fileSystemText strings.
py::list namesList(const std::vector<std::string>& names);

// The package's thread count for `threads` (None: the limit joblib or threadpoolctl
// set for the process, else every processor it may run on; see vostek._options).
int32_t threadCount(const py::object& threads);

}  // namespace binding
