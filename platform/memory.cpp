#include "platform/memory.h"

#include <sys/sysinfo.h>

#include <new>

void requireMemory(uint64_t bytes) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return;  // unknown: let the allocation itself decide
  const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const uint64_t total = (static_cast<uint64_t>(info.totalram) + info.totalswap) * unit;
  if (bytes > total) throw std::bad_alloc();
}

uint64_t memoryProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw std::bad_alloc();
  return product;
}

uint64_t memorySum(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::bad_alloc();
  return sum;
}
