#include "platform/temporary_file.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {
char notedPath[4096];
volatile std::sig_atomic_t noted = 0;
}  // namespace

void noteTemporaryFile(const char* path) {
  noted = 0;
  const size_t length = std::strlen(path);
  if (length >= sizeof notedPath) return;
  std::memcpy(notedPath, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  noted = 1;
}

void forgetTemporaryFile() { noted = 0; }

void removeTemporaryFileFromSignal() {
  if (noted) ::unlink(notedPath);
}
