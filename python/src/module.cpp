// vostek._core: the engine for Python, one file per topic (errors, values,
// network, records, training, training_result, lists, classification,
// signatures). The GIL is released while the engine works, and calls on other
// threads run at the same time: each run owns its generator, its Samples and its
// clock, and each save its temporary file.
#include <pybind11/pybind11.h>

#include "classification.h"
#include "errors.h"
#include "lists.h"
#include "network.h"
#include "records.h"
#include "signatures.h"
#include "training.h"

PYBIND11_MODULE(_core, m) {
  using namespace binding;
  m.doc() = "The vostek engine: networks, training and classification over NumPy arrays, the tool's list reader.";
  bindErrors(m);
  bindRecords(m);
  py::class_<Network> network = bindNetwork(m);
  bindClassification(m, network);
  bindTraining(m);
  bindLists(m);
  addTextSignatures(m);  // last: after every function is defined
}
