#pragma once
// The contents of binary sample files at one address for as long as a record
// lives. Large files are mapped copy-on-write (the values may be changed in
// memory, by normalization, and the changes never reach the file); small files,
// and files the system will not map (it limits the number of mappings), are
// read into memory instead. Every mapping is noted for the bus-error handler
// (platform/signals.h).
#include <cstdint>
#include <memory>
#include <string>

struct FileImage {
  void* data = nullptr;  // the whole file, aligned for floats
  uint64_t size = 0;
  bool mapped = false;           // a mapping (else the copy below)
  std::unique_ptr<char[]> copy;  // the contents of a file read into memory
};

// Files below this size are read, not mapped: a mapping per small file would
// soon exhaust the system's limit on mappings.
inline constexpr uint64_t smallFileBytes = 64 * 1024;

// Fills out with the whole regular file at path, which must be exactly
// expectedSize bytes. Returns false, with nothing left open, when the file is not
// a regular file, cannot be opened or read, is empty or has another size.
bool openFileImage(const std::string& path, uint64_t expectedSize, FileImage& out);

// True when openFileImage(path, expectedSize, ...) would find a file that fits,
// without opening its contents (nothing is read or mapped).
bool fileImageFits(const std::string& path, uint64_t expectedSize);

// Gives the image back; the record is left empty.
void releaseFileImage(FileImage& image);
