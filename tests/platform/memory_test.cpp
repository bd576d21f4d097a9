#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <new>

namespace {

uint64_t machineMemory() {
  struct sysinfo info {};
  sysinfo(&info);
  return (static_cast<uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

TEST(Memory, RefusesOnlyWhatTheMachineCannotHold) {
  EXPECT_NO_THROW(requireMemory(1 << 20));
  EXPECT_NO_THROW(requireMemory(machineMemory()));
  EXPECT_THROW(requireMemory(machineMemory() + 1), std::bad_alloc);
}

TEST(Memory, SizesThatOverflowAreRefused) {
  EXPECT_EQ(memoryProduct(1u << 20, 4), uint64_t{4} << 20);
  EXPECT_EQ(memorySum(3, 4), 7u);
  EXPECT_THROW(memoryProduct(UINT64_MAX / 2, 3), std::bad_alloc);
  EXPECT_THROW(memorySum(UINT64_MAX, 1), std::bad_alloc);
}

}  // namespace
