#pragma once
// What every harness shares: the product's messages go to /dev/null, and a
// scratch folder per process holds the files a harness writes. The readers
// report errors as values, so a harness calls them directly.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Silences standard output and makes the scratch folder; returns its path.
// Call once, from LLVMFuzzerInitialize.
inline std::string setUpHarness() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  char pattern[] = "/tmp/vostek_fuzz_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) std::abort();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The harness found a broken invariant: report it as a crash with its reason.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
