#pragma once
// vostek.TrainingResult: what vostek.train returns, the engine's result and the
// events a front end keeps (the epochs, the closing reports, the warnings) in
// Python's terms; pickled through the package.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/network.h"

namespace binding {

namespace py = pybind11;

struct TrainedRun {
  Network network;
  std::optional<Network> bestNetwork;
  py::list history;
  py::dict reports;  // {"best": {...}, "final": {"training": SetReport, ...}}
  std::string ended;
  uint32_t seed = 0;
  int64_t milliseconds = 0;
  py::list carved;
  py::object trainingRows, validationRows, testRows;
  py::dict genetic;
  py::list warnings;
  py::object checkpoint = py::none();  // bytes: the state as the epochs ended, to go on from
  int32_t epochsDone = 0;
};

void bindTrainingResult(py::module_& m);

}  // namespace binding
