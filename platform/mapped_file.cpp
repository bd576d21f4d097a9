#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/signals.h"

namespace {

bool readAll(int fd, char* into, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, into + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank since fstat
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Opens path for reading when it is a regular file of exactly expectedSize bytes; else -1.
int openFitting(const std::string& path, uint64_t expectedSize) {
  // O_NONBLOCK: opening a FIFO must never wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  const bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                    static_cast<uint64_t>(info.st_size) == expectedSize &&
                    expectedSize <= static_cast<uint64_t>(SIZE_MAX);
  if (fits) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

bool fileImageFits(const std::string& path, uint64_t expectedSize) {
  const int fd = openFitting(path, expectedSize);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool openFileImage(const std::string& path, uint64_t expectedSize, FileImage& out) {
  out = FileImage{};
  const int fd = openFitting(path, expectedSize);
  if (fd < 0) return false;
  const size_t size = static_cast<size_t>(expectedSize);
  if (expectedSize >= smallFileBytes) {
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (view != MAP_FAILED) {
      ::close(fd);  // the mapping stays valid without the descriptor
      noteMappedFile(view, expectedSize, path.c_str());
      out.data = view;
      out.size = expectedSize;
      out.mapped = true;
      return true;
    }
    // Out of mappings (or address space): read it instead.
  }
  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  const bool read = copy != nullptr && readAll(fd, copy.get(), expectedSize);
  ::close(fd);
  if (!read) return false;
  out.data = copy.get();
  out.size = expectedSize;
  out.copy = std::move(copy);
  return true;
}

void releaseFileImage(FileImage& image) {
  if (image.mapped) {
    forgetMappedFile(image.data);
    ::munmap(image.data, static_cast<size_t>(image.size));
  }
  image = FileImage{};
}
