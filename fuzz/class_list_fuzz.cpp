// Class list reader: entry lines, labels and inline values of any text, with
// the sample files an entry may name laid out in the scratch folder (binary and
// text forms, a header that does not fit, an empty file, a folder, a FIFO). The
// first byte picks the normalization, the list label and a preset vector_length.
// It works inside its scratch folder: give it absolute corpus and artifact paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/class_list.h"
#include "data/number_scan.h"
#include "fuzz_support.h"

namespace {

std::string floats(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

void layOutSampleFiles(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) std::abort();
  writeFile("b3.hea", "3 2\n");  // three vectors of two values
  writeFile("b3.f32", floats({1, 2, 3, 4, 5, 6}));
  writeFile("b1.hea", "1 3");  // one vector of three
  writeFile("b1.f32", floats({0.5f, -1, 1e30f}));
  writeFile("bad.hea", "2 3");  // says 24 bytes beside 20
  writeFile("bad.f32", floats({1, 2, 3, 4, 5}));
  writeFile("t2.txt", "0.25 -4\n");
  writeFile("t3.txt", "1 2 3 word 4\n");
  writeFile("t1.txt", "7\n");  // one number is no sample
  writeFile("empty", "");
  ::mkdir("folder", 0755);
  ::mkfifo("fifo", 0644);  // nobody writes it: opening it must not wait
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  layOutSampleFiles(setUpHarness());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t normalizationType = choice % 6;
  const int32_t listLabel = (choice / 6) % 3;
  int32_t vector_length = (choice / 18) % 4;  // 0: fixed by the first vector

  // Line reading on its own, with and without the label split.
  for (bool split : {false, true}) {
    TextCursor cursor = cursorOver(text);
    std::string line;
    int32_t label = 0;
    size_t lines = 0;
    while (readListLine(cursor, line, split ? &label : nullptr) == 1) {
      // A name ends at its first NUL; splitting may leave nothing ("  word" cuts at the
      // blank at index 1).
      FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
      FUZZ_CHECK(++lines <= text.size());
    }
    FUZZ_CHECK(cursor.pos == cursor.end);
  }

  SampleStore store;  // freed when the input is done
  DataSet set;
  const MaybeError error = loadClassList(set, store, text, listLabel, normalizationType, vector_length);
  if (error) {
    FUZZ_CHECK(error->kind == ErrorKind::FileVectorLengthDiffers || error->kind == ErrorKind::InlineVectorEmpty ||
               error->kind == ErrorKind::InlineVectorLengthDiffers);
  } else {
    size_t indexed = 0;
    FUZZ_CHECK(set.classIndex.size() == set.labels.size());
    for (size_t k = 0; k < set.labels.size(); ++k) {
      for (int32_t e : set.classIndex[k]) {
        FUZZ_CHECK(e >= 0 && static_cast<size_t>(e) < set.entries.size());
        FUZZ_CHECK(set.entries[static_cast<size_t>(e)]->label == set.labels[k]);
      }
      indexed += set.classIndex[k].size();
    }
    FUZZ_CHECK(indexed == set.entries.size());
    for (const Sample* sample : set.entries) {
      FUZZ_CHECK(sample->length == vector_length && vector_length > 0);
      FUZZ_CHECK(listLabel == 0 || sample->label != 0);
      float sum = 0.0f;
      for (int32_t i = 0; i < sample->length; ++i) sum += sample->data[i];  // every value readable
      (void)sum;
    }
  }
  return 0;
}
