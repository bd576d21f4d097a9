#pragma once
// Where the Samples of a run live: every Sample the lists and arrays give, the
// values of inline entries and array rows, and the sample files whose vectors
// Samples point into (also those of binary files whose values wait for a
// process's share). The run that loads them owns the store; its DataSets refer
// into it and must not be used once the store is gone. Addresses in the store
// never move while it lives.
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/sample_file.h"

struct SampleStore {
  std::deque<Sample> samples;
  std::deque<std::vector<float>> values;  // inline entries' values and array rows
  std::deque<SampleFile> files;           // the sample files Samples point into
  // Kept sample files by the data and header paths that opened them: a name
  // listed again is not opened again (a list may name one file thousands of times).
  std::unordered_map<std::string, SampleFile*> keptByName;

  SampleStore() = default;
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;
  // A move keeps every address (the Samples and values stay where they are); the
  // store moved from is left empty.
  SampleStore(SampleStore&& other) noexcept;
  // Releases this store's files first.
  SampleStore& operator=(SampleStore&& other) noexcept;
  // Releases every file (mappings included).
  ~SampleStore();
};

// Moves a record that yields vectors into store.files and returns it there; the
// vector pointers stay valid, and the moved-from record is left empty.
SampleFile& keepSampleFileOpen(SampleStore& store, SampleFile& record);
