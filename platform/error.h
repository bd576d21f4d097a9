#pragma once
// Errors are values: a reader or a step of a run that cannot go on returns one,
// carrying the exact text the program prints for it. Only the command line
// prints it and ends the process.
#include <optional>
#include <string>

struct Error {
  std::string message;  // printed as is, with its line break where it has one
};

// Empty when the step succeeded.
using MaybeError = std::optional<Error>;

// Returns an Error whose message is format filled in as printf fills it.
Error errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
