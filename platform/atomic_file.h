#pragma once
// Replacing a whole file so that a reader, a crash or a signal finds the old
// contents or the new ones and nothing else (platform/temporary_file.h tells
// the ways), keeping the file's links, owner, group and permissions.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/temporary_file.h"

struct RetiredFiles;

// Writes the whole contents to stream, flushes it and returns false on any
// write error. May be called more than once for one replacement (each call
// writes the same contents).
using FileWriter = std::function<bool(std::FILE*)>;

struct ReplaceOptions {
  // Flushed to disk before the new file takes the name. Without it the file is
  // still whole or absent for any process that reads it; only a system crash
  // could lose it: for files rewritten many times a second, flushed once later
  // with flushFile (platform/files.h).
  bool durable = true;
  // Unnamed files where the file system has them; false takes the named
  // temporary file, as on a file system without them (for tests).
  bool unnamedFiles = true;
  // Where the replaced file is held for a while instead of being let go at once
  // (RetiredFiles, platform/temporary_file.h): for files saved many times a second.
  RetiredFiles* retired = nullptr;
  // For tests: called at each step of the save (SaveStepHook, platform/temporary_file.h).
  SaveStepHook onStep{};
};

// Replaces the file at path atomically: the new file is written in the same folder
// (unnamed where the file system allows, else as path.vostek-XXXXXX, its own name
// cut short where the whole would be too long), flushed to
// disk and renamed over the target. A file with other hard links or another owner,
// or one in a folder where no file can be made, is rewritten in place instead, so
// that it keeps its links and owner. Error FileNotWritten (path, errnoValue: the
// system's reason for the last step tried), leaving any old file intact, when the
// target may not be written or any step fails. A link is followed to its
// file; an existing device or pipe is written in place, never replaced.
[[nodiscard]] MaybeError replaceFile(const std::string& path, const FileWriter& write,
                                     const ReplaceOptions& options = {});

// Returns the permission bits fopen would give a new file: 0666 less the umask,
// read from /proc/self/status (022 when it cannot be read). The process umask is
// never changed, not even for a moment: another thread may be creating files.
mode_t newFileMode();
