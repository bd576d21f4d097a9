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

namespace {

// The mapped images, for the bus-error handler: it runs at any moment, so the
// list only grows, in chunks that never move, and an entry is published by
// the count after it is filled.
struct MappingEntry {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<const char*> path{nullptr};
};
constexpr size_t chunkEntries = 1024;
struct MappingChunk {
  MappingEntry entries[chunkEntries];
  std::atomic<MappingChunk*> next{nullptr};
};
MappingChunk firstChunk;
std::atomic<size_t> entryCount{0};

MappingEntry& entryAt(size_t index) {
  MappingChunk* chunk = &firstChunk;
  for (size_t c = index / chunkEntries; c > 0; --c) chunk = chunk->next.load(std::memory_order_acquire);
  return chunk->entries[index % chunkEntries];
}

// Called by the thread that maps, which is the only one that writes the list.
void noteMapping(void* view, uint64_t size, const std::string& path) {
  const size_t index = entryCount.load(std::memory_order_relaxed);
  if (index % chunkEntries == 0 && index > 0) {
    MappingChunk* chunk = &firstChunk;
    while (chunk->next.load(std::memory_order_relaxed) != nullptr) chunk = chunk->next.load();
    chunk->next.store(new MappingChunk, std::memory_order_release);
  }
  MappingEntry& entry = entryAt(index);
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  entry.path.store(copy, std::memory_order_relaxed);
  entry.begin.store(reinterpret_cast<uintptr_t>(view), std::memory_order_relaxed);
  entry.end.store(reinterpret_cast<uintptr_t>(view) + size, std::memory_order_relaxed);
  entryCount.store(index + 1, std::memory_order_release);
}

void forgetMapping(void* view) {
  const size_t count = entryCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    MappingEntry& entry = entryAt(i);
    if (entry.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(view)) {
      entry.begin.store(0, std::memory_order_relaxed);
      entry.end.store(0, std::memory_order_relaxed);
      return;  // the path copy stays: a handler may be reading it
    }
  }
}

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
      noteMapping(view, expectedSize, path);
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
    forgetMapping(image.data);
    ::munmap(image.data, static_cast<size_t>(image.size));
  }
  image = FileImage{};
}

const char* mappedFileAt(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const size_t count = entryCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    const MappingEntry& entry = entryAt(i);
    if (a >= entry.begin.load(std::memory_order_relaxed) && a < entry.end.load(std::memory_order_relaxed)) {
      return entry.path.load(std::memory_order_relaxed);
    }
  }
  return nullptr;
}
