#include "errors.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "values.h"

namespace binding {

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

namespace {

std::string sentence(const Error& e) {
  auto n = [](int64_t value) { return std::to_string(value); };
  const std::string& path = e.path;
  switch (e.kind) {
    case ErrorKind::FileNotOpened: return "failed to open " + path;
    case ErrorKind::ListNotOpened: return "failed to open file: " + path;
    case ErrorKind::ClassListsNotOpened: return "failed to open " + path + " " + e.otherPath + " files";
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::StartNetworkNotLoaded: return "failed to load network: " + path;
    case ErrorKind::NetworkWithoutWeights:
      return "failed to load network: " + path +
             ": the file holds layer sizes but no weights (a network to train, not to classify with)";
    case ErrorKind::SampleFileChanged: return "sample file " + path + " changed during the run";
    case ErrorKind::FolderInUse: return "another training run is using this folder";
    case ErrorKind::NetworkNotSaved:
    case ErrorKind::FileNotWritten: return "failed to save " + path;
    case ErrorKind::FileVectorLengthDiffers:
      return "fmt1.*: vector " + path + " (lenght " + n(e.found) + ") is not equal to vector_length: " + n(e.wanted);
    case ErrorKind::InlineVectorEmpty: return "fmt2: vector " + path + " has zero lenght";
    case ErrorKind::InlineVectorLengthDiffers:
      return "fmt2: vector " + path + " (lenght " + n(e.found) + ") is not equal to vector_length: " + n(e.wanted);
    case ErrorKind::ArrayWidthDiffers:
      return path + ": vectors of " + n(e.found) + " values, the run's vector_length is " + n(e.wanted);
    case ErrorKind::NoSamplesLoaded: return "no files loaded.";
    case ErrorKind::NotTwoClassesLoaded: return "cls: " + n(e.found) + " loaded";
    case ErrorKind::ListEmpty: return "no files loaded from: " + path + ".";
    case ErrorKind::InputLayerWider:
      return "input layer neurons " + n(e.found) + " are more than data dimension " + n(e.wanted);
    case ErrorKind::PopulationTooSmall: return "population size must be at least 2";
    case ErrorKind::NoMutationChance: return "mutation chance must not be 0";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::BuiltWithoutMpi:
      return "rank " + n(e.rank) + ": this vostek is built without MPI and cannot join a job of " + n(e.ranks) +
             " processes";
    case ErrorKind::PlaceDisagrees: {
      auto known = [&](int32_t value) { return value >= 0 ? n(value) : std::string("?"); };
      return "MPI puts this process at rank " + n(e.rank) + " of " + n(e.ranks) +
             ", its launcher's variables at rank " + known(e.launcherRank) + " of " + known(e.launcherRanks);
    }
    // Python takes part in no job: these keep to the kind.
    case ErrorKind::SettingsDiffer: return "rank " + n(e.rank) + " was given other settings than rank 0";
    case ErrorKind::DataDiffers: return "rank " + n(e.rank) + " loaded other data than rank 0";
    case ErrorKind::NetworkFileDiffers: return "rank " + n(e.rank) + " read another network file than rank 0";
    case ErrorKind::RankStoppedAnswering: return "rank " + n(e.rank) + " stopped answering";
    case ErrorKind::CheckpointNotRead: return "cannot read checkpoint " + path;
    case ErrorKind::CheckpointDamaged: return path + " is not a whole checkpoint (cut short or changed): not loaded";
    case ErrorKind::CheckpointVersion:
      return "checkpoint " + path + " has format version " + n(e.found) + "; this vostek reads version " + n(e.wanted);
    case ErrorKind::CheckpointDiffers: return "checkpoint " + path + " was made by another run";
  }
  return "engine error";
}



// Raises OSError(errno, reason, path) for a file the engine could not write: the
// reason of the step that failed.
[[noreturn]] void raiseUnwritten(const Error& error) {
  const int number = error.errnoValue != 0 ? error.errnoValue : EIO;
  const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
  const py::object exception = type(number, std::strerror(number), fileSystemText(error.path));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace

std::string errorMessage(const Error& e) {
  if (e.stoppedRank > 0) return "rank " + std::to_string(e.stoppedRank) + " of the job stopped: " + sentence(e);
  return sentence(e);
}

void raiseUnreadable(const Error& error, const char* what) {
  const int number = error.errnoValue != 0 ? error.errnoValue : EIO;
  std::string reason = std::strerror(number);
  if (number == EISDIR) reason = std::string("is a folder, not a ") + what;
  if (number == ENODEV) {
    reason = std::string("is a device, not a ") + what + " (only files, pipes and terminals are read)";
  }
  const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
  const py::object exception = error.otherPath.empty() ? type(number, reason, fileSystemText(error.path))
                                                       : type(number, reason, fileSystemText(error.path), py::none(),
                                                              fileSystemText(error.otherPath));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

void raiseError(const Error& error) {
  const bool unread = error.errnoValue != 0;
  switch (error.kind) {
    case ErrorKind::FileNotOpened: raiseUnreadable(error, "file");
    case ErrorKind::ListNotOpened:
    case ErrorKind::ClassListsNotOpened: raiseUnreadable(error, "class list");
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::StartNetworkNotLoaded:
      if (unread) raiseUnreadable(error, "network file");
      raise(PyExc_ValueError, errorMessage(error));
    case ErrorKind::CheckpointNotRead: raiseUnreadable(error, "checkpoint");
    case ErrorKind::NetworkNotSaved:
    case ErrorKind::FileNotWritten: raiseUnwritten(error);
    case ErrorKind::CheckpointDamaged:
    case ErrorKind::CheckpointVersion:
    case ErrorKind::CheckpointDiffers: raise(PyExc_ValueError, errorMessage(error));
    case ErrorKind::SampleFileChanged:
    case ErrorKind::FolderInUse: raise(PyExc_OSError, errorMessage(error));
    case ErrorKind::OutOfMemory: raise(PyExc_MemoryError, errorMessage(error));
    case ErrorKind::BuiltWithoutMpi:
    case ErrorKind::PlaceDisagrees:
    case ErrorKind::SettingsDiffer:
    case ErrorKind::DataDiffers:
    case ErrorKind::NetworkFileDiffers:
    case ErrorKind::RankStoppedAnswering: raise(PyExc_RuntimeError, errorMessage(error));
    case ErrorKind::NetworkWithoutWeights:
    case ErrorKind::FileVectorLengthDiffers:
    case ErrorKind::InlineVectorEmpty:
    case ErrorKind::InlineVectorLengthDiffers:
    case ErrorKind::ArrayWidthDiffers:
    case ErrorKind::NoSamplesLoaded:
    case ErrorKind::NotTwoClassesLoaded:
    case ErrorKind::ListEmpty:
    case ErrorKind::InputLayerWider:
    case ErrorKind::PopulationTooSmall:
    case ErrorKind::NoMutationChance: break;
  }
  raise(PyExc_ValueError, errorMessage(error));
}

void bindErrors(py::module_&) {
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError, errorMessage(errorOf(ErrorKind::OutOfMemory)).c_str());
    } catch (const std::length_error&) {
      PyErr_SetString(PyExc_MemoryError, errorMessage(errorOf(ErrorKind::OutOfMemory)).c_str());
    }
  });
}

}  // namespace binding
