#include "data/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace {

Error notOpened(const std::string& path, int reason) {
  Error error = errorAbout(ErrorKind::FileNotOpened, path);
  error.errnoValue = reason != 0 ? reason : EIO;
  return error;
}

}  // namespace

Result<std::string> readTextFile(const std::string& path) {
  std::string out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return notOpened(path, errno);
  // Opening a folder for reading succeeds on Linux, and a device such as /dev/zero
  // never ends: neither is a text file. A terminal may be typed into.
  struct stat info {};
  const int fd = fileno(file);
  int refusal = 0;
  if (::fstat(fd, &info) != 0) {
    refusal = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refusal = EISDIR;
  } else if ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && !::isatty(fd)) {
    refusal = ENODEV;
  }
  if (refusal != 0) {
    std::fclose(file);
    return notOpened(path, refusal);
  }
  // A save of this program that rewrites the file in place (one with other
  // links) is waited for: what is read is the old file or the new one.
  if (S_ISREG(info.st_mode)) lockOpenFile(fd, false);
  // A short read is the end (or an error): reading on would wait for a second
  // end of input on a terminal.
  char buffer[65536];
  size_t got;
  do {
    got = std::fread(buffer, 1, sizeof buffer, file);
    out.append(buffer, got);
  } while (got == sizeof buffer);
  const bool failed = std::ferror(file) != 0;
  const int readError = failed ? errno : 0;
  std::fclose(file);
  if (failed) return notOpened(path, readError);
  return out;
}
