#pragma once
// How a save puts a whole new file in place of an old one, so that an interrupted save
// leaves the old file or the new one and nothing else:
// - an unnamed file (O_TMPFILE) in the target's folder, written, flushed and only then
//   linked under a temporary name and renamed over the target: a kill -9 while it is
//   written leaves nothing, and the named moment is just the link and the rename;
// - where the file system has no unnamed files, a named temporary file, made beside the
//   target;
// - a rewrite of the target itself, for files a rename would harm.
// A temporary name is the target's own name, ".vostek-" and six random characters (the
// target's name cut short where the whole would be too long for the folder). Each is
// noted in the signal registry (platform/signals.h) before it exists, so that SIGINT or
// SIGTERM, on any thread, removes it. Every step that makes, renames or removes a name,
// and the whole rewrite, holds the terminating signals back on the saving thread, so
// the handler never sees a half-done step.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/retired_files.h"

// For tests: called on the saving thread at each step of a save that makes, renames or
// removes a name, with the step's name, perhaps while the terminating signals are held.
using SaveStepHook = std::function<void(const char* step)>;

// Opens an unnamed file in folder for writing with permission bits mode (less the
// umask). Returns its descriptor, or -1 with errno set when the folder's file system
// has no unnamed files or the folder may not be written.
int createUnnamedFile(const std::string& folder, mode_t mode);
// Gives the unnamed file open on fd the name target, replacing any file there: links it
// under a temporary name, then renames that over target.
// The replaced file goes to retired when given, else it is let go at once.
// Returns false, with no new name left, when the link or the rename fails.
bool nameUnnamedFile(int fd, const std::string& target, RetiredFiles* retired = nullptr,
                     const SaveStepHook& onStep = {});

// One save's named temporary file, noted in the signal registry while it exists.
// One that is neither renamed nor removed (a writer that threw) is removed when
// the record goes.
struct TemporaryFile {
  std::string path;
  int slot = -1;  // the registry's slot; -1: no file

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};

// Creates a new file (mode 0600) under a temporary name beside target and notes it in
// file. Returns its descriptor, or -1 with errno set and nothing created.
int createTemporaryFile(TemporaryFile& file, const std::string& target, const SaveStepHook& onStep = {});
// Renames the file to target and forgets it; the replaced file goes to retired
// when given. Returns false when the rename fails (the file is then still noted).
bool renameTemporaryFile(TemporaryFile& file, const std::string& target, RetiredFiles* retired = nullptr,
                         const SaveStepHook& onStep = {});
// Removes the file, if any, and forgets it.
void removeTemporaryFile(TemporaryFile& file);

// Makes the regular file open on fd (for reading and writing) hold exactly the size
// bytes at text, in place, so that the file keeps its other links, owner and
// permissions: takes the file's exclusive lock (lockOpenFile, platform/files.h), reads
// the old contents, writes text at offset 0, truncates to size and flushes to disk. Returns false when a step fails, after writing the old contents
// back (they fitted before); false without a change when the old contents cannot be read.
bool rewriteFileInPlace(int fd, const char* text, size_t size);
