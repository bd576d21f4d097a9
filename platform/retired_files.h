#pragma once
// The files a run's saves replaced, closed on a thread of their own. A replace
// holds the old file open across its rename; its last close then frees the
// file's blocks, which on ext4 costs about a tenth of a millisecond: as much as
// the whole save of a small network, which a run may make many times a second.
#include <memory>

struct FileCloser;

struct RetiredFiles {
  std::unique_ptr<FileCloser> closer;  // started with the first file handed over

  RetiredFiles();
  RetiredFiles(RetiredFiles&&) noexcept;
  RetiredFiles& operator=(RetiredFiles&&) noexcept;
  ~RetiredFiles();  // closes every file handed over first
};

// Hands the open file fd over to be closed soon; closes it at once when no
// thread can be started for it.
void retireFile(RetiredFiles& files, int fd);
// Returns once every file handed over is closed.
void closeRetiredFiles(RetiredFiles& files);
