#pragma once
// Whole-file, copy-on-write mappings of binary sample files: the values can be
// changed in memory (normalization) and the changes never reach the file.
#include <cstdint>
#include <string>

struct MappedFile {
  void* view = nullptr;
  uint64_t size = 0;
};

// Returns true when path names a regular file (not a directory, FIFO or device).
bool isRegularFile(const std::string& path);

// Maps the whole of the regular file at path, readable and privately writable.
// Returns false, with nothing left open, when the file is not a regular file,
// cannot be opened, is empty, is not exactly expectedSize bytes, or cannot be mapped.
bool mapFilePrivate(const std::string& path, uint64_t expectedSize, MappedFile& out);

// Gives the mapping back; the record is left empty.
void unmapFile(MappedFile& file);
