/*
 * Formats a printf-style message in two passes: the first only measures, the second writes into a
 * string of that size.
 */
#include "platform/error.h"

#include <cstdarg>
#include <cstdio>

Error errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  Error error;
  if (length > 0) {
    // One byte extra for the terminating zero, cut off again below.
    error.message.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(error.message.data(), error.message.size(), format, args);
    error.message.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return error;
}
