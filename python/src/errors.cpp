/*
 * Sets Python exceptions from engine errors and throws them through pybind11. raiseError picks the
 * exception class by the error's kind and hands file failures to helpers that build an OSError
 * from the errno; the other kinds go through raise with the console's sentence. All of these touch
 * the interpreter, so they must be called with the GIL held. A translator registered at import
 * covers C++ memory exceptions that arrive without an engine error.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "text/console_text.h"
#include "values.h"

namespace binding {

// Decoding with backslashreplace keeps a message with stray bytes from failing as a
// UnicodeDecodeError: a byte 0xff shows as \xff. If the text cannot be made at all, the error
// Python set for that is thrown instead.
void raise(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<py::ssize_t>(message.size()), "backslashreplace");
  if (text == nullptr) throw py::error_already_set();
  PyErr_SetObject(type, text);
  // PyErr_SetObject takes its own reference, so the one from the decoding is given back here.
  // error_already_set then picks up the pending error.
  Py_DECREF(text);
  throw py::error_already_set();
}

namespace {

// Raises OSError(errno, reason, path) for a file the engine could not write: the
// reason of the step that failed.
[[noreturn]] void raiseUnwritten(const Error& error) {
  // An error without an errno is reported as EIO, since OSError needs a number to carry.
  const int number = error.errnoValue != 0 ? error.errnoValue : EIO;
  const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
  // Calling OSError with an errno yields the matching subclass, for example PermissionError for
  // EACCES. The error is therefore set below with the type of the instance and not with OSError
  // itself.
  const py::object exception = type(number, std::strerror(number), fileSystemText(error.path));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace

std::string errorMessage(const Error& error) { return errorSentence(error); }

void raiseUnreadable(const Error& error, const char* what) {
  const int number = error.errnoValue != 0 ? error.errnoValue : EIO;
  std::string reason = std::strerror(number);
  // The system's text is replaced for these two numbers, but the errno stays, so EISDIR still
  // arrives as IsADirectoryError.
  if (number == EISDIR) reason = std::string("is a folder, not a ") + what;
  if (number == ENODEV) {
    reason = std::string("is a device, not a ") + what + " (only files, pipes and terminals are read)";
  }
  const py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
  // The five-argument form is the one that takes a second file name. Its fourth place is the
  // Windows error number, which is None here.
  const py::object exception = error.otherPath.empty() ? type(number, reason, fileSystemText(error.path))
                                                       : type(number, reason, fileSystemText(error.path), py::none(),
                                                              fileSystemText(error.otherPath));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind.
// Cases need no break after a raising call because those functions never return.
void raiseError(const Error& error) {
  // The network kinds cover two failures: with an errno the file could not be read and an OSError
  // follows; without one its contents were refused and a ValueError follows.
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
    case ErrorKind::TableNotRead: raiseUnreadable(error, "table");
    case ErrorKind::TableNotText:
    case ErrorKind::TableWithoutHeader:
    case ErrorKind::TableRowWidth:
    case ErrorKind::TableColumnUnknown:
    case ErrorKind::TableColumnRepeated:
    case ErrorKind::TableDropsLabel:
    case ErrorKind::TableWithoutFeatures:
    case ErrorKind::TableCellMissing:
    case ErrorKind::TableCellNotNumber:
    case ErrorKind::TableCellBeyondRange:
    case ErrorKind::TableEmpty:
    case ErrorKind::TableAllDropped:
    case ErrorKind::TableClassCount:
    case ErrorKind::TablePositiveUnknown: raise(PyExc_ValueError, errorMessage(error));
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
    case ErrorKind::JobNotStarted:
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
    // These kinds concern arguments or data and leave the switch for the ValueError at the end,
    // which also keeps the function from returning for a value outside the enum.
    case ErrorKind::NoMutationChance: break;
  }
  raise(PyExc_ValueError, errorMessage(error));
}

// Exceptions of other types leave the translator through the rethrow, and pybind11 passes them to
// the next one registered.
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
