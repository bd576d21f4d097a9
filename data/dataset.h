#pragma once
// Labelled sample vectors and the sets that refer to them.
#include <cstdint>
#include <string>
#include <vector>

struct SampleFile;

// One labelled input vector. Labels: 1 = class 1, 2 = class 2, 0 = none; any
// other integer is kept as read. Samples live in the SampleStore of the run
// that loaded them (data/sample_store.h).
struct Sample {
  float* data = nullptr;  // vector_length values: inside a SampleFile record, or the Sample's own copy
  int32_t length = 0;
  std::string name;  // UTF-8, any length
  int32_t label = 0;
  // A Sample whose values wait to be read (data nullptr until loadSampleValues):
  // its binary file and its vector there.
  SampleFile* source = nullptr;
  int32_t sourceIndex = 0;
  // Its weight in the fitness of a weighted set (DataSet::weighted): finite, 0 or more.
  float weight = 1.0f;
};

// A set of references to Samples it does not own. A slot of entries may be empty
// (nullptr) after partitioning; classIndex never refers to an empty slot.
struct DataSet {
  std::vector<Sample*> entries;
  std::vector<std::vector<int32_t>> classIndex;  // parallel to labels: entry indices per label
  std::vector<int32_t> labels;                   // distinct labels in order of first appearance
  // The fitness counts each Sample with its weight (net/fitness.h); a set made
  // by carving or loading is unweighted.
  bool weighted = false;
};
