/*
 * Moves a store's contents and releases its files with the store that holds them last; a
 * moved-from store is emptied, so its destructor finds no records.
 */
#include "data/sample_store.h"

#include <utility>

namespace {

void releaseFiles(SampleStore& store) {
  for (SampleFile& record : store.files) releaseSampleFile(record);
}

void leaveEmpty(SampleStore& store) {
  store.samples.clear();
  store.values.clear();
  store.files.clear();
  store.keptByName.clear();
}

}  // namespace

SampleStore::SampleStore(SampleStore&& other) noexcept
    : samples(std::move(other.samples)),
      values(std::move(other.values)),
      files(std::move(other.files)),
      keptByName(std::move(other.keptByName)) {
  leaveEmpty(other);
}

SampleStore& SampleStore::operator=(SampleStore&& other) noexcept {
  if (this == &other) return *this;
  // Has to run before files is assigned, which replaces the records being released here.
  releaseFiles(*this);
  samples = std::move(other.samples);
  values = std::move(other.values);
  files = std::move(other.files);
  keptByName = std::move(other.keptByName);
  leaveEmpty(other);
  return *this;
}

SampleStore::~SampleStore() { releaseFiles(*this); }

SampleFile& keepSampleFileOpen(SampleStore& store, SampleFile& record) {
  // Moving the vectors keeps their buffers, so the pointers into values stay valid.
  store.files.push_back(std::move(record));
  // Moving a record only copies plain fields such as count and length, so this reset is what
  // leaves it yielding no vectors.
  record = SampleFile{};
  return store.files.back();
}
