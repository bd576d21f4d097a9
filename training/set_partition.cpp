#include "training/set_partition.h"

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"

namespace {

// Sets of this many slots or more are listed by their header alone.
constexpr size_t listingLimit = 1000;

int32_t shareOf(const DataSet& set, size_t list, double share) {
  if (list >= set.classIndex.size()) return 0;
  return static_cast<int32_t>(static_cast<double>(set.classIndex[list].size()) * share);
}

// Moves the Samples of the first count indices of source list `list` to the
// destination slots from `first` on, and cuts them from the source list.
void moveShare(DataSet& source, DataSet& destination, size_t list, int32_t count, int32_t first) {
  std::vector<int32_t>& from = source.classIndex[list];
  std::vector<int32_t> to(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const size_t j = static_cast<size_t>(from[static_cast<size_t>(i)]);
    const size_t slot = static_cast<size_t>(first + i);
    to[static_cast<size_t>(i)] = first + i;
    destination.entries[slot] = source.entries[j];
    source.entries[j] = nullptr;
  }
  from.erase(from.begin(), from.begin() + count);
  destination.classIndex.push_back(std::move(to));
}

// One line per Sample in slot order; only the training set has empty slots.
void writeSampleLines(std::FILE* file, const DataSet& set) {
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;
    std::fprintf(file, "%s  %d\n", sample->name.c_str(), sample->label);
  }
}

}  // namespace

CarvedShare partitionSets(Random& random, DataSet& source, DataSet& destination, float percent) {
  const double share = static_cast<double>(percent) / 100.0;
  const int32_t c1 = shareOf(source, 0, share);
  const int32_t c2 = shareOf(source, 1, share);
  if (c1 < 1 || c2 < 1) return {c1, c2, false};

  destination.entries.assign(static_cast<size_t>(c1 + c2), nullptr);
  destination.labels.push_back(source.labels[0]);
  destination.labels.push_back(source.labels[1]);
  randomShuffle(random, source.classIndex[0]);
  randomShuffle(random, source.classIndex[1]);
  moveShare(source, destination, 0, c1, 0);
  moveShare(source, destination, 1, c2, c1);
  return {c1, c2, true};
}

MaybeError writeSetListing(const DataSet& training, const DataSet& validation, const DataSet& test,
                           const std::string& path) {
  std::FILE* file = openFixedOutput(path);
  if (file == nullptr) return std::nullopt;

  errno = 0;  // the reason a write fails with, if one does
  size_t present = 0;
  for (const Sample* sample : training.entries) present += (sample != nullptr);
  std::fprintf(file, "TRAINING SET: %d\n", static_cast<int32_t>(present));
  if (training.entries.size() < listingLimit) writeSampleLines(file, training);

  std::fprintf(file, "\n\nVALIDATION SET: %d\n", static_cast<int32_t>(validation.entries.size()));
  if (validation.entries.size() < listingLimit) writeSampleLines(file, validation);

  std::fprintf(file, "\n\nTEST SET: %d\n", static_cast<int32_t>(test.entries.size()));
  if (test.entries.size() < listingLimit) writeSampleLines(file, test);

  // Errors stick to the stream, so one check at the end sees every lost write.
  bool written = std::fflush(file) == 0 && !std::ferror(file);
  int reason = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = errno;
  }
  if (written) return std::nullopt;
  Error error = errorAbout(ErrorKind::FileNotWritten, path);
  error.errnoValue = reason != 0 ? reason : EIO;
  return error;
}
