#pragma once
// What every harness shares: the product's messages go to /dev/null, a fatal
// error becomes an exception the harness catches (libFuzzer takes an exit for a
// crash), and a scratch folder per process holds the files a harness writes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fatal.h"

struct FatalExit {};

[[noreturn]] inline void throwFatalExit(int) { throw FatalExit{}; }

// Silences standard output, installs the fatal hook and makes the scratch
// folder; returns its path. Call once, from LLVMFuzzerInitialize.
inline std::string setUpHarness() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  replaceFatalExitForTesting(throwFatalExit);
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
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)
