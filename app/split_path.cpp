/*
 * Cuts a name at its last separator, with the caller's currentDirectory carrying the previous
 * directory from one call to the next.
 */
#include "app/split_path.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool splitPath(const std::string& name, std::string& currentDirectory, std::string& fileName) {
  size_t separator = 0;  // 0 means none: index 0 is never taken
  // i stays one above the tested index, so an empty name cannot wrap the unsigned counter.
  for (size_t i = name.size(); i > 1; --i) {
    if (isSeparator(name[i - 1])) {
      separator = i - 1;
      break;
    }
  }
  std::string directory;
  if (separator != 0) {
    directory = name.substr(0, separator);
    fileName = name.substr(separator + 1);
  } else {
    fileName = name;
  }
  if (directory == currentDirectory) return false;
  currentDirectory = std::move(directory);
  return true;
}
