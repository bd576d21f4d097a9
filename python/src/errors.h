#pragma once
// Engine errors as Python exceptions. Each kind of engine error raises one
// exception class: OSError (its subclass picked by the errno: FileNotFoundError,
// PermissionError, IsADirectoryError, ...) for a file that cannot be read,
// ValueError for content and arguments, MemoryError, RuntimeError for a job of
// several processes. The message is the command line's wording without its
// leading blanks and line break; an OSError carries errno, strerror and filename
// instead.
#include <pybind11/pybind11.h>

#include <string>

#include "platform/error.h"

namespace binding {

namespace py = pybind11;

// Raises an exception of this type with this message; bytes of it that are no
// UTF-8 (a path, a name asked for) show as \xNN.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The message of an engine error: the command line's words (text/console_text.h).
std::string errorMessage(const Error& error);

// Raises OSError(errno, reason, path[, None, otherPath]) for a file the engine
// could not read as a what: a folder or a device is named as such (the reader
// refuses them without an errno of the system's), any other failure by the
// error of the open or the read.
[[noreturn]] void raiseUnreadable(const Error& error, const char* what);

// Raises the exception class of the error's kind.
[[noreturn]] void raiseError(const Error& error);

// Memory the engine cannot get ends a call as it ends the command line: as the kind OutOfMemory.
void bindErrors(py::module_& m);

}  // namespace binding
