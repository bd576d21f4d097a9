#pragma once
// Questions about names in the file system, and the outputs whose names the
// program fixes itself ("maxacur.nn", "macurtrace.txt", "dbgsets.txt").
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/error.h"

// Returns true when path names a regular file (a link is followed).
bool isRegularFile(const std::string& path);
// Returns true when anything at all stands at path (a dangling link included).
bool pathExists(const std::string& path);
// Returns true when a fixed output may be written at path: nothing stands there
// yet, or a regular file does. A FIFO or a device must never block or receive
// the run's files.
bool fixedOutputAllowed(const std::string& path);
// Creates or empties the fixed output at path for writing as text; nullptr when
// it may not be written (see fixedOutputAllowed) or cannot be opened. Never waits.
std::FILE* openFixedOutput(const std::string& path);

// What tells one state of a file from another: the file itself, its size and
// its last change (all 0 when nothing stands at the path).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
};
// Returns the identity of the file at path (a link is followed).
FileIdentity fileIdentity(const std::string& path);
// Returns true when the file at path is still the one identity describes, unchanged.
bool sameFile(const std::string& path, const FileIdentity& identity);

// Takes an advisory lock on the whole file open on fd, shared for a reader or
// exclusive for a save that rewrites it in place, waiting while a conflicting one
// is held; it lasts until the file's last descriptor here is closed. So this
// program's readers and in-place rewrites take turns; a file system without locks
// lets each one through.
void lockOpenFile(int fd, bool exclusive);

// Flushes the file at path to disk; false when it cannot be opened or flushed.
bool flushFile(const std::string& path);

// A lock on the working folder, held by its descriptor (-1: none).
struct FolderLock {
  int fd = -1;
};

// Takes an advisory lock on the working folder for a training run into lock
// (already held: nothing to do); the system drops it when the process ends,
// however it ends. Error FolderInUse (errnoValue EWOULDBLOCK) only when another
// process holds it (a folder that cannot be locked at all is let through).
[[nodiscard]] MaybeError claimWorkingFolder(FolderLock& lock);
// Gives the lock back (for runs inside a longer-lived process).
void unlockWorkingFolder(FolderLock& lock);
