/*
 * Checks on paths, guarded opening of output files, detection of changed files, flushing and
 * advisory locks. Path checks are only a first look, since the name may point elsewhere a moment
 * later, so the opening function checks again on the descriptor it got. The folder lock lives in
 * the caller's FolderLock, whose fd is negative while nothing is held.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Uses lstat, so a dangling link counts as existing.
bool pathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool fixedOutputAllowed(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  return !pathExists(path);  // a dangling link would create a file elsewhere
}

std::FILE* openFixedOutput(const std::string& path) {
  if (!fixedOutputAllowed(path)) return nullptr;
  // O_NONBLOCK as well: a FIFO put in place since the check fails at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info {};
  // A FIFO that already has a reader opens without error, so the type is checked on the descriptor
  // itself.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Writes to a regular file never wait; the flag only guarded the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) ::close(fd);
  return file;
}

FileIdentity fileIdentity(const std::string& path) {
  struct stat info {};
  FileIdentity identity;
  if (::stat(path.c_str(), &info) != 0) return identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
  identity.changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

// False after a chmod or a new hard link too, as these move the change time; an identity with
// inode 0 matches nothing.
bool sameFile(const std::string& path, const FileIdentity& identity) {
  const FileIdentity now = fileIdentity(path);
  return identity.inode != 0 && now.device == identity.device && now.inode == identity.inode &&
         now.size == identity.size && now.changedSeconds == identity.changedSeconds &&
         now.changedNanoseconds == identity.changedNanoseconds;
}

bool flushFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL and EROFS mean there is nothing here that fsync could flush, so they count as success.
  const bool flushed = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return flushed;
}

void lockOpenFile(int fd, bool exclusive) {
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
}

MaybeError claimWorkingFolder(FolderLock& lock) {
  // A second open would carry its own flock and collide with the one this process already holds.
  if (lock.fd >= 0) return std::nullopt;
  // flock works on the folder itself, so no lock file is left behind.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may overwrite errno.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    // Only a lock held elsewhere stops the run; without flock support it goes on unlocked, fd
    // still negative.
    if (!held) return std::nullopt;
    Error error = errorOf(ErrorKind::FolderInUse);
    error.errnoValue = EWOULDBLOCK;
    return error;
  }
  lock.fd = fd;
  return std::nullopt;
}

void unlockWorkingFolder(FolderLock& lock) {
  if (lock.fd < 0) return;
  ::close(lock.fd);  // closing the last descriptor drops the lock
  lock.fd = -1;
}
