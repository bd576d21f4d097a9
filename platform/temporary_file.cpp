#include "platform/temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"

namespace {

// Holds the terminating signals back on this thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() { blockAsyncSignals(&previous_); }
  ~SignalsHeld() { restoreSignalMask(&previous_); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Returns six characters for a name no one else is likely to take at the same moment
// (attempt differs for each try of one save). A run's generator is never drawn
// from here: its draws are the run's.
std::string randomSuffix(int attempt) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid()) << 32;
  }
  bits ^= static_cast<uint64_t>(attempt + 1) * 0xBF58476D1CE4E5B9ull;
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    c = alphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

void step(const SaveStepHook& onStep, const char* name) {
  if (onStep) onStep(name);
}

// Links the unnamed file on fd as name. Through /proc any user may; without /proc
// only a process allowed AT_EMPTY_PATH (CAP_DAC_READ_SEARCH) can.
int linkUnnamedFile(int fd, const std::string& name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return -1;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

// Links the unnamed file on fd under a new temporary name beside target and renames
// that over target, SIGINT and SIGTERM held in between. False when either fails,
// with the temporary name removed.
bool linkOverTarget(int fd, const std::string& target, const SaveStepHook& onStep) {
  SignalsHeld held;
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = target + ".vostek-" + randomSuffix(attempt);
    if (linkUnnamedFile(fd, name) == 0) break;
    if (errno != EEXIST || attempt == 100) return false;
  }
  step(onStep, "linked");
  if (std::rename(name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    errno = error;
    return false;
  }
  step(onStep, "renamed");
  return true;
}

// Writes all size bytes at offset 0; false at the first failed write.
bool writeAllAtStart(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A failed flush to disk is a lost write; file systems without it are fine.
bool flushToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

int createUnnamedFile(const std::string& folder, mode_t mode) {
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

namespace {

// Opens the file a rename is about to replace, so that the rename drops only its
// name: the system frees its blocks at the last close, in letGo.
int holdReplaced(const std::string& target) { return ::open(target.c_str(), O_PATH | O_CLOEXEC); }

// Lets the replaced file go (or into retired); errno stays the save's.
void letGo(int previous, RetiredFiles* retired) {
  if (previous < 0) return;
  const int error = errno;
  if (retired != nullptr) {
    retireFile(*retired, previous);
  } else {
    ::close(previous);
  }
  errno = error;
}

}  // namespace

bool nameUnnamedFile(int fd, const std::string& target, RetiredFiles* retired, const SaveStepHook& onStep) {
  // Holding the old file keeps the freeing of its blocks out of the rename: the
  // moment with an extra name on disk stays as short as it can.
  const int previous = holdReplaced(target);
  const bool named = linkOverTarget(fd, target, onStep);
  letGo(previous, named ? retired : nullptr);
  return named;
}

TemporaryFile::~TemporaryFile() { removeTemporaryFile(*this); }

int createTemporaryFile(TemporaryFile& file, const std::string& pathTemplate, const SaveStepHook& onStep) {
  removeTemporaryFile(file);
  SignalsHeld held;
  // Noted in the signal registry while it exists; a path it cannot hold could
  // not be removed on a signal, so no such file is made.
  const int slot = claimTemporaryFileSlot(pathTemplate.c_str());
  if (slot < 0) return -1;
  step(onStep, "claimed");
  const int fd = ::mkstemp(temporaryFilePath(slot));
  if (fd < 0) {
    forgetTemporaryFile(slot);
    return -1;
  }
  step(onStep, "created");
  publishTemporaryFile(slot);
  step(onStep, "published");
  file.slot = slot;
  file.path = temporaryFilePath(slot);
  return fd;
}

bool renameTemporaryFile(TemporaryFile& file, const std::string& target, RetiredFiles* retired,
                         const SaveStepHook& onStep) {
  const int previous = retired != nullptr ? holdReplaced(target) : -1;
  SignalsHeld held;
  if (std::rename(file.path.c_str(), target.c_str()) != 0) {
    letGo(previous, nullptr);
    return false;
  }
  step(onStep, "renamed");
  forgetTemporaryFile(file.slot);
  file.path.clear();
  file.slot = -1;
  letGo(previous, retired);
  return true;
}

void removeTemporaryFile(TemporaryFile& file) {
  if (file.slot < 0) return;
  SignalsHeld held;
  ::unlink(temporaryFilePath(file.slot));  // the registry's copy: whole even when path is not
  forgetTemporaryFile(file.slot);
  file.path.clear();
  file.slot = -1;
}

bool rewriteFileInPlace(int fd, const char* text, size_t size) {
  std::string old;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(old.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // what could not be read could not be put back
    if (n == 0) break;
    old.append(buffer, static_cast<size_t>(n));
  }

  // Held throughout: a signal never ends the process with the file half rewritten.
  SignalsHeld held;
  if (writeAllAtStart(fd, text, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 && flushToDisk(fd)) {
    return true;
  }
  const int error = errno;
  writeAllAtStart(fd, old.data(), old.size());
  ::ftruncate(fd, static_cast<off_t>(old.size()));
  ::fsync(fd);
  errno = error;
  return false;
}
