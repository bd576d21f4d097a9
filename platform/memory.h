#pragma once
// A check before the few allocations whose size comes from user files. With
// overcommit the system promises more memory than it has, and a process that
// then touches it is killed without a word; asking first gives a clear
// "out of memory" instead.
#include <cstdint>

// Throws std::bad_alloc when bytes exceed this machine's memory (RAM plus swap).
void requireMemory(uint64_t bytes);

// Returns a * b, or throws std::bad_alloc when the product does not fit in 64 bits.
uint64_t memoryProduct(uint64_t a, uint64_t b);
// Returns a + b, or throws std::bad_alloc when the sum does not fit in 64 bits.
uint64_t memorySum(uint64_t a, uint64_t b);
