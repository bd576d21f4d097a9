/*
 * Checks how figures are read from /proc text, how the least of them becomes the obtainable
 * amount, and when a request ends in std::bad_alloc. The first tests use fixed text and
 * hand-filled figures, so their results do not depend on the machine; later ones read the live
 * /proc files. The address-space limit is set in a forked child, since it would otherwise stay on
 * the test process and bind the tests after it.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(Memory, ProcFiguresAreReadInBytes) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\nMemFree:         1000 kB\nMemAvailable:    2048 kB\nSwapFree:  16 kB\n";
  EXPECT_EQ(procKilobytes(meminfo, "MemTotal"), uint64_t{24576000} * 1024);
  EXPECT_EQ(procKilobytes(meminfo, "MemAvailable"), uint64_t{2048} * 1024);
  EXPECT_EQ(procKilobytes(meminfo, "SwapFree"), uint64_t{16} * 1024);
  // "MemFree" is not "Free", and a line without a number is unknown.
  EXPECT_FALSE(procKilobytes(meminfo, "Free"));
  EXPECT_FALSE(procKilobytes("VmSize:\n", "VmSize"));
  EXPECT_FALSE(procKilobytes("", "VmSize"));
}

TEST(Memory, TheLeastKnownLimitDecides) {
  MemoryFigures figures;
  EXPECT_EQ(obtainableMemory(figures), UINT64_MAX);  // nothing known: the allocation decides
  figures.available = 8 * MiB;
  EXPECT_EQ(obtainableMemory(figures), 8 * MiB);
  figures.addressSpaceLeft = 6 * MiB;
  figures.dataLeft = 7 * MiB;
  // Of 8, 6 and 7 MiB the address space is the tightest, so it decides although more memory is
  // available.
  EXPECT_EQ(obtainableMemory(figures), 6 * MiB);
  figures.cgroupLeft = {9 * MiB, 5 * MiB};  // a parent's limit binds as well as the process's own
  EXPECT_EQ(obtainableMemory(figures), 5 * MiB);
  figures.cgroupLeft.push_back(0);  // a cgroup at its limit
  EXPECT_EQ(obtainableMemory(figures), 0u);
}

TEST(Memory, ThisProcessIsBoundByWhatIsAvailableNotByTheMachine) {
  const MemoryFigures figures = currentMemoryFigures();
  ASSERT_TRUE(figures.available) << "no MemAvailable in /proc/meminfo";
  std::ifstream in("/proc/meminfo");
  const std::string meminfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // RAM plus swap bounds what any process could get, so one byte more must be refused below. A
  // missing SwapTotal counts as no swap.
  const uint64_t machine = *procKilobytes(meminfo, "MemTotal") + procKilobytes(meminfo, "SwapTotal").value_or(0);
  EXPECT_LE(obtainableMemory(figures), machine);
  EXPECT_NO_THROW(requireMemory(MiB));
  EXPECT_THROW(requireMemory(machine + 1), std::bad_alloc);
  EXPECT_THROW(requireMemory(uint64_t{1} << 60), std::bad_alloc);
}

// Runs check in a child process under an address-space limit of its current size
// plus headroom; returns the child's exit status.
template <typename Check>
int underAddressSpaceLimit(uint64_t headroom, Check check) {
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes stdio buffers copied by the fork.
  const pid_t child = fork();
  if (child == 0) {
    std::ifstream in("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // RLIMIT_AS counts what is already mapped, so the present size is added to leave just headroom
    // for new mappings.
    const rlim_t limit = static_cast<rlim_t>(procKilobytes(status, "VmSize").value_or(0) + headroom);
    const struct rlimit bound {limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives 100 plus its number, such as 109 for SIGKILL, which cannot
  // pass for a check's 0 or 1 or the 3 of a failed setrlimit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(Memory, AnAddressSpaceLimitIsMetBeforeAllocating) {
  // Overcommit would grant what the limit does not: the check refuses it first.
  EXPECT_EQ(underAddressSpaceLimit(256 * MiB,
                                   [] {
                                     try {
                                       // 512 MiB is twice the headroom, so here the exception is
                                       // the success and gives status 0.
                                       requireMemory(512 * MiB);
                                     } catch (const std::bad_alloc&) {
                                       return 0;
                                     }
                                     return 1;
                                   }),
            0);
  EXPECT_EQ(underAddressSpaceLimit(256 * MiB,
                                   [] {
                                     try {
                                       // 64 MiB fits in the headroom, so the statuses are the
                                       // other way round: a refusal gives 1.
                                       requireMemory(64 * MiB);
                                     } catch (const std::bad_alloc&) {
                                       return 1;
                                     }
                                     return 0;
                                   }),
            0);
}

TEST(Memory, SizesThatOverflowAreRefused) {
  EXPECT_EQ(memoryProduct(1u << 20, 4), uint64_t{4} << 20);
  EXPECT_EQ(memorySum(3, 4), 7u);
  // The product is about one and a half times 2^64 and would wrap to a plausible smaller size; the
  // sum below would wrap to 0.
  EXPECT_THROW(memoryProduct(UINT64_MAX / 2, 3), std::bad_alloc);
  EXPECT_THROW(memorySum(UINT64_MAX, 1), std::bad_alloc);
}

}  // namespace
