#pragma once
// The engine's records as Python types: ConfusionCounts, ClassStatistics, Epoch
// and SetReport, each defined once by a table of its fields, read by name (and
// by position, as the named tuples of earlier releases were), pickled through
// their constructors.
#include <pybind11/pybind11.h>

#include "net/class_statistics.h"
#include "training/events.h"

namespace binding {

namespace py = pybind11;

// One epoch as the console shows it: its figures and its validation pass.
struct EpochRecord {
  EpochScored scored{};
  EpochValidated validated{};
};

// A closing report: the set, the Samples of its first and second label, its statistics.
struct SetReport {
  SetReported report;
};

void bindRecords(py::module_& m);

}  // namespace binding
