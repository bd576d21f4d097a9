#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool mapFilePrivate(const std::string& path, uint64_t expectedSize, MappedFile& out) {
  out = MappedFile{};
  // O_NONBLOCK: opening a FIFO must never wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              static_cast<uint64_t>(info.st_size) == expectedSize &&
              expectedSize <= static_cast<uint64_t>(SIZE_MAX);
  void* view = MAP_FAILED;
  if (fits) {
    view = ::mmap(nullptr, static_cast<size_t>(expectedSize), PROT_READ | PROT_WRITE,
                  MAP_PRIVATE, fd, 0);
  }
  ::close(fd);  // the mapping stays valid without the descriptor
  if (view == MAP_FAILED) return false;
  out.view = view;
  out.size = expectedSize;
  return true;
}

void unmapFile(MappedFile& file) {
  if (file.view != nullptr) ::munmap(file.view, static_cast<size_t>(file.size));
  file = MappedFile{};
}
