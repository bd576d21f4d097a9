/*
 * Checks how a sample file is found, opened, released and kept. openSampleFile first tries the
 * binary form, floats whose count and length stand in a header beside the data, then reads the
 * data as text, and otherwise leaves the record empty. The vectors of a record point into its own
 * image or values, so they last only as long as that storage does. Each test writes its files to
 * the scratch folder before it opens them.
 */
#include "data/sample_file.h"
#include "data/sample_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "data/normalization.h"
#include "support/scratch_dir.h"

namespace {

// The search looks at the whole path, slashes included, but skips the first character. In
// "run.7/s1" the only full stop is in the folder name, so everything from there on is replaced; in
// "./s1" it comes first and does not count.
TEST(HeaderPath, CutsAtTheLastFullStopAfterTheFirstCharacter) {
  const struct {
    const char* path;
    const char* header;
  } cases[] = {
      {"data/s1.bin", "data/s1.hea"},
      {"data/s1", "data/s1.hea"},            // no extension
      {"data/s1.v2.bin", "data/s1.v2.hea"},  // only the last full stop goes
      {"run.7/s1", "run.hea"},               // the full stop of a directory name
      {".s1", ".s1.hea"},                    // a full stop only as the first character
      {"./s1", "./s1.hea"},
      {"x", "x.hea"},
      {"", ".hea"},
  };
  for (const auto& c : cases) EXPECT_EQ(headerPath(c.path), c.header) << c.path;
}

TEST(PathUnderBase, PutsRelativeNamesUnderTheBase) {
  const struct {
    const char* base;
    const char* name;
    const char* path;
  } cases[] = {
      {"", "s1.bin", "s1.bin"},  // no base: the working directory
      {"run.d", "s1", "run.d/s1"},
      {"run.d/", "sub/s1", "run.d/sub/s1"},  // one slash between them
      {"run.d", "/abs/s1", "/abs/s1"},       // an absolute name stays
      {"run.d", "", ""},                     // no name, nothing to open
      {"run.d", "./s1", "run.d/./s1"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathUnderBase(c.base, c.name), c.path) << c.base << " " << c.name;
}

using SampleFileTest = ScratchDir;

TEST_F(SampleFileTest, BinaryFormMapsVectorsAtTheirOffsets) {
  // 2 vectors of 3 floats need 2 * 3 * 4 = 24 bytes, exactly what the six floats below fill. Any
  // other size would send the record to the text form.
  write("s.hea", "2 3\n");
  const std::string data = writeFloats("s.bin", {1, 2, 3, 4, 5, 6});
  SampleFile record;
  openSampleFile(record, data);
  ASSERT_EQ(record.kind, sampleFileBinary);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.length, 3);
  EXPECT_EQ(record.path, data);
  ASSERT_EQ(record.vectors.size(), 2u);
  // The vectors must be views into the image, not copies. Vector i starts i * length floats in, so
  // the second one starts at float 3.
  float* view = static_cast<float*>(record.image.data);
  EXPECT_EQ(record.vectors[0], view);      // bytes 0-11
  EXPECT_EQ(record.vectors[1], view + 3);  // bytes 12-23
  EXPECT_EQ(std::vector<float>(record.vectors[1], record.vectors[1] + 3), (std::vector<float>{4, 5, 6}));
  // From here on view points at released memory and must not be read; only the emptied record is
  // looked at.
  releaseSampleFile(record);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.length, 0);
  EXPECT_TRUE(record.vectors.empty());
  EXPECT_EQ(record.image.data, nullptr);
}

TEST_F(SampleFileTest, NormalizingInMemoryNeverReachesTheFile) {
  write("s.hea", "2 2");
  const std::string data = writeFloats("s.bin", {3, 4, 6, 8});
  const std::string before = readBytes(data);
  SampleFile record;
  openSampleFile(record, data);
  ASSERT_EQ(record.kind, sampleFileBinary);
  // This writes through the vectors in place: {6, 8} has length 10 and becomes {0.6, 0.8}. The
  // file must still hold the old floats.
  for (float* v : record.vectors) energyNormalize(v, record.length);
  EXPECT_EQ(record.vectors[1][0], 0.6f);
  EXPECT_EQ(readBytes(data), before);
  releaseSampleFile(record);
  // Compared again after the release, since changes could also reach the file when the image is
  // let go.
  EXPECT_EQ(readBytes(data), before);
}

// Every way the binary form can fail leaves a clean record for the text form,
// which then reads the data file itself when it holds numbers.
TEST_F(SampleFileTest, BinaryFormRefusedFallsBackToText) {
  const struct {
    const char* what;
    const char* header;  // nullptr: no header file
    std::string data;
    int32_t kind;
    int32_t length;
  } cases[] = {
      {"20 bytes for 2 x 3", "2 3", "10 20 30 40 50 60 7\n", sampleFileText, 7},
      {"28 bytes for 2 x 3", "2 3", "10 20 30 40 50 60 70 80 90\n", sampleFileText, 9},
      {"no header", nullptr, "1 2 3", sampleFileText, 3},
      {"one header number", "6", "1 2 3 4 5 6", sampleFileText, 6},
      {"header not numbers", "a b", "1 2", sampleFileText, 2},
      {"zero count", "0 3", "1 2 3", sampleFileText, 3},
      {"negative length", "1 -3", "1 2 3", sampleFileText, 3},
      {"product beyond 32 bits", "2147483647 2147483647", "1 2", sampleFileText, 2},
      {"empty data file", "1 1", "", sampleFileNone, 0},
      {"binary bytes of the wrong size", "2 3", std::string("\x01\x02\x03", 3), sampleFileNone, 0},
  };
  for (const auto& c : cases) {
    // The cases share one scratch folder, so the header of the case before must go, or "no header"
    // would be tested with a header in place.
    std::filesystem::remove(path("s.hea"));
    if (c.header != nullptr) write("s.hea", c.header);
    const std::string data = write("s.bin", c.data);
    SampleFile record;
    openSampleFile(record, data);
    EXPECT_EQ(record.kind, c.kind) << c.what;
    EXPECT_EQ(record.length, c.length) << c.what;
    EXPECT_EQ(record.count, c.kind == sampleFileNone ? 0 : 1) << c.what;
    EXPECT_EQ(record.vectors.size(), c.kind == sampleFileNone ? 0u : 1u) << c.what;
    // Holds for the text form too: an image taken while trying the binary form may not stay behind
    // in the record.
    EXPECT_EQ(record.image.data, nullptr) << c.what;
    releaseSampleFile(record);
  }
}

// Reading stops at the first word that is no number, so "1 2 word 3" gives two values. Fewer than
// two values make no vector: "42" is refused just like an empty file.
TEST_F(SampleFileTest, TextFormReadsLeadingNumbers) {
  const struct {
    const char* text;
    std::vector<float> values;  // empty: no vectors
  } cases[] = {
      {"1 2 word 3", {1, 2}}, {"  -1.5e1\n\n+.25\r\n3.", {-15, 0.25f, 3}}, {"42", {}}, {"42 word 7", {}}, {"", {}},
      {"word 1 2", {}},
  };
  for (const auto& c : cases) {
    const std::string data = write("t.txt", c.text);
    SampleFile record;
    openSampleFile(record, data);
    if (c.values.empty()) {
      EXPECT_EQ(record.kind, sampleFileNone) << c.text;
      EXPECT_EQ(record.count, 0) << c.text;
      EXPECT_EQ(record.length, 0) << c.text;
      EXPECT_TRUE(record.vectors.empty()) << c.text;
    } else {
      ASSERT_EQ(record.kind, sampleFileText) << c.text;
      EXPECT_EQ(record.count, 1);
      ASSERT_EQ(record.length, static_cast<int32_t>(c.values.size()));
      // In the text form the single vector is the values buffer itself, so normalizing it changes
      // values as well.
      EXPECT_EQ(record.vectors[0], record.values.data());
      EXPECT_EQ(std::vector<float>(record.vectors[0], record.vectors[0] + record.length), c.values) << c.text;
    }
    releaseSampleFile(record);
  }
}

// Names that are not regular files yield nothing and never block: a directory
// (with a fitting header beside it), a FIFO, a FIFO as the header, a missing file.
TEST_F(SampleFileTest, OnlyRegularFilesAreSampleFiles) {
  std::filesystem::create_directory(path("d"));
  write("d.hea", "1 1");
  // Opening a FIFO to read normally waits for a writer, and none ever comes here. An open that
  // waits would hang the test, not fail it.
  ASSERT_EQ(::mkfifo(path("f").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("g.hea").c_str(), 0600), 0);
  write("g.bin", "1 2 3");
  for (const char* name : {"d", "f", "missing", "/dev/zero"}) {
    SampleFile record;
    // The absolute device name goes in as it stands; the others are looked up in the scratch
    // folder.
    openSampleFile(record, name[0] == '/' ? std::string(name) : path(name));
    EXPECT_EQ(record.kind, sampleFileNone) << name;
    EXPECT_EQ(record.count, 0) << name;
    EXPECT_EQ(record.length, 0) << name;
  }
  SampleFile record;
  openSampleFile(record, path("g.bin"));  // header is a FIFO: the text form is read
  EXPECT_EQ(record.kind, sampleFileText);
  EXPECT_EQ(record.length, 3);
  releaseSampleFile(record);
}

TEST_F(SampleFileTest, KeptRecordsKeepTheirVectors) {
  const std::string data = write("t.txt", "5 6 7");
  SampleFile record;
  openSampleFile(record, data);
  // Remembered to show that keeping a record hands over its buffer. Were values copied instead,
  // the kept vectors would still point at the old buffer.
  float* first = record.vectors[0];
  SampleStore store;
  SampleFile& kept = keepSampleFileOpen(store, record);
  EXPECT_EQ(store.files.size(), 1u);
  EXPECT_EQ(&kept, &store.files.back());
  EXPECT_EQ(kept.vectors[0], first);
  EXPECT_EQ(kept.values.data(), first);
  // The record passed in ends up empty, so the storage has one owner, the store.
  EXPECT_EQ(record.count, 0);
  EXPECT_TRUE(record.vectors.empty());
}

}  // namespace
