/*
 * Estimates how much memory the process can still get and refuses large requests beyond it.
 * requireMemory() gathers fresh figures from /proc, the resource limits and the cgroup files, and
 * obtainableMemory() reduces them to the tightest bound. A source that cannot be read sets no
 * bound. The answer is a snapshot that reserves nothing, so a request that passes can still fail
 * later.
 */
#include "platform/memory.h"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

namespace {

// An unreadable file and an empty one both give "", which the callers take as an unknown figure.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the number a cgroup file holds, or nothing for "max", an absent file or other text.
std::optional<uint64_t> cgroupNumber(const std::string& path) {
  const std::string text = fileText(path);
  // Testing the first character also keeps out a minus sign, which strtoull would accept and wrap
  // to a huge number.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// Gives nothing when there is no limit or the use is unknown, and 0 rather than a wrapped
// difference when use has passed the limit.
std::optional<uint64_t> limitLeft(int resource, const std::optional<uint64_t>& used) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || !used) return std::nullopt;
  const uint64_t cap = limit.rlim_cur;
  return cap > *used ? cap - *used : 0;
}

// Adds limit less use for the cgroup folder and each of its parents down to root.
// A path that is not below root as seen here (a cgroup namespace) leaves root alone.
void addCgroupLevels(const std::string& root, std::string path, const char* limitFile, const char* usageFile,
                     std::vector<uint64_t>& left) {
  // For "/a/b" the rounds read root/a/b, root/a and, with path empty, root itself. Parents count
  // because a limit there binds the groups below too.
  while (true) {
    const std::string folder = root + path;
    const std::optional<uint64_t> limit = cgroupNumber(folder + "/" + limitFile);
    const std::optional<uint64_t> usage = cgroupNumber(folder + "/" + usageFile);
    if (limit && usage) left.push_back(*limit > *usage ? *limit - *usage : 0);
    const size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) return;
    path.erase(slash);
  }
}

void addCgroupLimits(std::vector<uint64_t>& left) {
  std::istringstream lines(fileText("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    // "0::/path" for the unified hierarchy, "N:memory:/path" (among others) for version 1.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // "4:cpu,memory:/a" gives controllers "cpu,memory" and path "/a".
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // Left as "/", the root would be read twice.
    if (path == "/") path.clear();
    if (controllers.empty()) {
      addCgroupLevels("/sys/fs/cgroup", path, "memory.max", "memory.current", left);
      addCgroupLevels("/sys/fs/cgroup/unified", path, "memory.max", "memory.current", left);
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      addCgroupLevels("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes", left);
    }
  }
}

}  // namespace

std::optional<uint64_t> procKilobytes(const std::string& text, const char* name) {
  const std::string key = std::string(name) + ":";
  // The newline before the key ties the match to a line start; the text's first line has none, so
  // it is compared separately below.
  size_t at = text.rfind("\n" + key);
  at = at == std::string::npos ? (text.compare(0, key.size(), key) == 0 ? 0 : at) : at + 1;
  if (at == std::string::npos) return std::nullopt;
  const char* value = text.c_str() + at + key.size();
  char* end = nullptr;
  const unsigned long long kilobytes = std::strtoull(value, &end, 10);
  if (end == value) return std::nullopt;
  // "VmSize:   2048 kB" gives 2097152.
  return static_cast<uint64_t>(kilobytes) * 1024;
}

uint64_t obtainableMemory(const MemoryFigures& figures) {
  uint64_t least = UINT64_MAX;
  for (const auto& part : {figures.available, figures.addressSpaceLeft, figures.dataLeft}) {
    if (part) least = std::min(least, *part);
  }
  for (uint64_t left : figures.cgroupLeft) least = std::min(least, left);
  return least;
}

MemoryFigures currentMemoryFigures() {
  MemoryFigures figures;
  const std::string meminfo = fileText("/proc/meminfo");
  const std::optional<uint64_t> available = procKilobytes(meminfo, "MemAvailable");
  // Missing swap counts as 0, but without MemAvailable the whole figure stays unknown.
  if (available) figures.available = *available + procKilobytes(meminfo, "SwapFree").value_or(0);
  const std::string status = fileText("/proc/self/status");
  figures.addressSpaceLeft = limitLeft(RLIMIT_AS, procKilobytes(status, "VmSize"));
  figures.dataLeft = limitLeft(RLIMIT_DATA, procKilobytes(status, "VmData"));
  addCgroupLimits(figures.cgroupLeft);
  return figures;
}

void requireMemory(uint64_t bytes) {
  // Returning here also spares small requests the reading of several files.
  if (bytes < memoryCheckFloor) return;
  // A direct throw does not pass through the new handler, so it reaches the caller as an
  // exception.
  if (bytes > obtainableMemory(currentMemoryFigures())) throw std::bad_alloc();
}

uint64_t memoryProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  // A wrapped product would look like a small request and pass the check.
  if (__builtin_mul_overflow(a, b, &product)) throw std::bad_alloc();
  return product;
}

uint64_t memorySum(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::bad_alloc();
  return sum;
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  // free() keeps small blocks for reuse; only trimming releases the whole pages among them.
  ::malloc_trim(0);
#endif
}
