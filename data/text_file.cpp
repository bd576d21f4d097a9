#include "data/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

bool readTextFile(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Opening a folder for reading succeeds on Linux, and a device such as /dev/zero
  // never ends: neither is a text file. A terminal may be typed into.
  struct stat info {};
  const int fd = fileno(file);
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
      ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && !::isatty(fd))) {
    std::fclose(file);
    return false;
  }
  // A short read is the end (or an error): reading on would wait for a second
  // end of input on a terminal.
  char buffer[65536];
  size_t got;
  do {
    got = std::fread(buffer, 1, sizeof buffer, file);
    out.append(buffer, got);
  } while (got == sizeof buffer);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}
