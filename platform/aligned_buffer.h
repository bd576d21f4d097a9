#pragma once
// Float storage aligned to a cache line, so that every block row starts on a
// vector boundary and no vector load splits a line. Large buffers (the input
// block, the neuron cache's slab, a wave's outputs) are asked for in huge pages
// where the system offers them: many threads first touching the same 4 KiB page
// tables queue on one lock, a 2 MiB page takes one fault.
#include <cstddef>
#include <new>
#include <vector>

// Returns bytes of memory aligned to 64 bytes, large ones to 2 MiB and marked
// for huge pages; throws std::bad_alloc when there is none.
void* allocateAligned(std::size_t bytes);
// Gives back memory allocateAligned gave for the same number of bytes.
void freeAligned(void* memory, std::size_t bytes);

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocateAligned(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { freeAligned(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const CacheLineAllocator<U>&) const {
    return false;
  }
};

using FloatBuffer = std::vector<float, CacheLineAllocator<float>>;
