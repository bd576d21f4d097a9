/*
 * The byte count alone picks operator new or aligned_alloc, and freeAligned repeats that test, so
 * a size from the other side of 2 MiB would reach the wrong release.
 */
#include "platform/aligned_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr std::size_t lineAlignment = 64;
constexpr std::size_t hugePage = std::size_t{2} << 20;

}  // namespace

void* allocateAligned(std::size_t bytes) {
  if (bytes < hugePage) return ::operator new(bytes, std::align_val_t(lineAlignment));
  // aligned_alloc wants a multiple of its alignment, so 3 MiB is rounded up to 4 MiB.
  const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
  void* memory = std::aligned_alloc(hugePage, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  ::madvise(memory, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it still works
  return memory;
}

void freeAligned(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (bytes < hugePage) {
    ::operator delete(memory, std::align_val_t(lineAlignment));
  } else {
    std::free(memory);
  }
}
