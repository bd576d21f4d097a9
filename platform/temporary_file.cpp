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

#include "platform/files.h"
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

// The temporary name beside target for one try (attempt): target's own name,
// ".vostek-" and six random characters. With a limit, its own name is first cut
// short, at a whole UTF-8 character, so that the name has at most limit bytes.
std::string temporaryName(const std::string& target, int attempt, size_t limit) {
  const std::string suffix = ".vostek-" + randomSuffix(attempt);
  const size_t slash = target.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t keep = target.size() - start;
  if (limit != 0 && keep + suffix.size() > limit) {
    keep = limit > suffix.size() ? limit - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(target[start + keep]) & 0xC0) == 0x80) --keep;
  }
  return target.substr(0, start + keep) + suffix;
}

// The longest name the file system of target's folder takes (255 when it does not say).
size_t nameLimitBeside(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// Makes a new temporary name beside target with make (which returns a
// descriptor or 0, or -1 with errno set, and must never replace a file), noted
// in file and in the signal registry before it exists. A name too long for the
// folder is cut short (temporaryName). Returns what make returned, or -1 with
// errno set and nothing made.
int makeTemporaryName(TemporaryFile& file, const std::string& target,
                      const std::function<int(const std::string&)>& make, const SaveStepHook& onStep) {
  removeTemporaryFile(file);
  size_t limit = 0;
  for (int attempt = 0;; ++attempt) {
    const std::string name = temporaryName(target, attempt, limit);
    SignalsHeld held;
    // A path the registry cannot hold could not be removed on a signal.
    const int slot = claimTemporaryFileSlot(name.c_str());
    if (slot < 0) {
      errno = ENAMETOOLONG;
      return -1;
    }
    step(onStep, "claimed");
    const int made = make(name);
    if (made < 0) {
      const int error = errno;
      forgetTemporaryFile(slot);
      errno = error;
      if (error == EEXIST && attempt < 100) continue;
      if (error == ENAMETOOLONG && limit == 0) {
        limit = nameLimitBeside(target);
        if (temporaryName(target, attempt, limit).size() < name.size()) continue;
      }
      return -1;
    }
    step(onStep, "created");
    publishTemporaryFile(slot);
    step(onStep, "published");
    file.slot = slot;
    file.path = name;
    return made;
  }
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

TemporaryFile::~TemporaryFile() { removeTemporaryFile(*this); }

int createTemporaryFile(TemporaryFile& file, const std::string& target, const SaveStepHook& onStep) {
  const auto create = [](const std::string& name) {
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  };
  return makeTemporaryName(file, target, create, onStep);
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
  // Another save of this file waits for this one, and so do this program's readers.
  lockOpenFile(fd, true);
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

bool nameUnnamedFile(int fd, const std::string& target, RetiredFiles* retired, const SaveStepHook& onStep) {
  // Holding the old file keeps the freeing of its blocks out of the rename: the
  // moment with an extra name on disk stays as short as it can.
  const int previous = holdReplaced(target);
  TemporaryFile link;
  const auto makeLink = [fd](const std::string& name) { return linkUnnamedFile(fd, name); };
  const bool named = makeTemporaryName(link, target, makeLink, onStep) == 0 && renameTemporaryFile(link, target, nullptr, onStep);
  if (!named) {
    const int error = errno;
    removeTemporaryFile(link);
    errno = error;
  }
  letGo(previous, named ? retired : nullptr);
  return named;
}
