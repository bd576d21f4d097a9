#pragma once
// Carving validation and test sets out of the training set, and the listing of
// which Samples ended up where.
#include <string>

#include "data/dataset.h"
#include "platform/error.h"
#include "platform/random.h"

// The share a carve took: class1 and class2 Samples, moved only when both are 1 or more.
struct CarvedShare {
  int32_t class1 = 0;
  int32_t class2 = 0;
  bool moved = false;
};

// Moves percent of each of source's two classes, chosen at random (shuffling the
// first class list, then the second, with random), into the empty destination: first-class
// Samples to slots 0 ... c1-1, second-class ones after them. The moved slots of
// source become empty and their indices leave its lists. Moves nothing, and
// draws nothing, when either share is below one Sample.
CarvedShare partitionSets(Random& random, DataSet& source, DataSet& destination, float percent);

// Writes the three sets' headers and Sample lines (name and label) to path; a set
// of 1000 or more slots gets its header only. Error FileNotWritten (path,
// errnoValue) only when the file was created and a write to it failed; a path
// that cannot be created (or that is not a regular file) is skipped, no error.
[[nodiscard]] MaybeError writeSetListing(const DataSet& training, const DataSet& validation, const DataSet& test,
                                         const std::string& path);
