#pragma once
// A check before the few allocations whose size comes from user files or
// callers. With overcommit the system promises more memory than it has, and a
// process that then touches it is killed without a word; asking first gives a
// clear "out of memory" instead.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What bounds the memory this process can still get, each part unknown when empty.
struct MemoryFigures {
  std::optional<uint64_t> available;  // MemAvailable plus SwapFree of /proc/meminfo
  std::optional<uint64_t> addressSpaceLeft;  // RLIMIT_AS less the process's VmSize
  std::optional<uint64_t> dataLeft;          // RLIMIT_DATA less the process's VmData
  std::vector<uint64_t> cgroupLeft;          // per cgroup level: its limit less its use
};

// Returns the least of the known parts of figures, or UINT64_MAX when none is known.
uint64_t obtainableMemory(const MemoryFigures& figures);

// Returns the figures of this process, read now from /proc and the cgroup files.
MemoryFigures currentMemoryFigures();

// Returns the value in bytes of a "Name:   N kB" line of /proc/meminfo or
// /proc/self/status text, or nothing when the line is missing or unreadable.
std::optional<uint64_t> procKilobytes(const std::string& text, const char* name);

// Requests below this size are never refused: the allocation itself decides.
inline constexpr uint64_t memoryCheckFloor = uint64_t{16} << 20;

// Throws std::bad_alloc when bytes (at least memoryCheckFloor) exceed what this
// process can still get (obtainableMemory of currentMemoryFigures).
void requireMemory(uint64_t bytes);

// Returns a * b, or throws std::bad_alloc when the product does not fit in 64 bits.
uint64_t memoryProduct(uint64_t a, uint64_t b);
// Returns a + b, or throws std::bad_alloc when the sum does not fit in 64 bits.
uint64_t memorySum(uint64_t a, uint64_t b);

// Gives the pages of freed heap memory back to the system (where the C library
// can), so that memory a process let go of no longer counts as its own. Nothing fails.
void returnFreedMemory();
