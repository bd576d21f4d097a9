#include "data/sample_store.h"

#include <utility>

SampleStore::~SampleStore() {
  for (SampleFile& record : files) releaseSampleFile(record);
}

SampleFile& keepSampleFileOpen(SampleStore& store, SampleFile& record) {
  // Moving the vectors keeps their buffers, so the pointers into values stay valid.
  store.files.push_back(std::move(record));
  record = SampleFile{};
  return store.files.back();
}
