#include "data/class_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "data/normalization.h"
#include "data/sample_file.h"
#include "support/scratch_dir.h"

namespace {

using Line = std::pair<std::string, int32_t>;

std::vector<Line> readAllLines(const std::string& text) {
  TextCursor cursor = cursorOver(text);
  std::vector<Line> lines;
  std::string line;
  int32_t label = -99;
  while (readListLine(cursor, line, &label) == 1) lines.emplace_back(line, label);
  return lines;
}

TEST(ReadListLine, SplitsTheLabelOffTheEnd) {
  const struct {
    const char* text;
    std::vector<Line> lines;
  } cases[] = {
      {"s1 2\n", {{"s1", 2}}},
      {"s1 2   \n", {{"s1", 2}}},       // trailing blanks after a label
      {"s1   2\n", {{"s1", 2}}},        // the whole run of blanks goes
      {"two words\n", {{"two", 0}}},    // the last word reads as label 0
      {"word   \n", {{"word   ", 0}}},  // one word and blanks: no label, blanks kept
      {"   \n", {{"   ", 0}}},          // only blanks: an entry line, label 0
      {" s1\n", {{" s1", 0}}},          // index 0 is never a separator
      {"  s1 1\n", {{"  s1", 1}}},      // leading blanks stay in the name
      {"s1 -3\n", {{"s1", -3}}},
      {"s1 5x\n", {{"s1", 5}}},         // leading digits of the last word
      {"a b\tc 2\n", {{"a b\tc", 2}}},  // only the space is a blank
      {"s1\t2\n", {{"s1\t2", 0}}},
      {"a\r\nb 2\r\n\r\n\nc\n", {{"a", 0}, {"b", 2}, {"c", 0}}},  // CRLF, empty lines
      {"a\rb 1\r", {{"a", 0}, {"b", 1}}},                         // CR alone ends a line
      {"a\nlast 1", {{"a", 0}}},                                  // no line break after the last line
      {"", {}},
      {"\r\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readAllLines(c.text), c.lines) << c.text;
}

TEST(ReadListLine, WithoutLabelTheLineStaysWhole) {
  const std::string text = "two words 1  \r\nnext";
  TextCursor cursor = cursorOver(text);
  std::string line;
  EXPECT_EQ(readListLine(cursor, line, nullptr), 1);
  EXPECT_EQ(line, "two words 1  ");
  EXPECT_EQ(readListLine(cursor, line, nullptr), -1);
}

TEST(ReadListLine, LongLinesComeOutWhole) {
  const std::string name(5000, 'n');
  const std::vector<Line> lines = readAllLines(name + " 2\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, name);
  EXPECT_EQ(lines[0].second, 2);
}

struct ClassListTest : ScratchDir {
  SampleStore store;
};

std::vector<float> valuesOf(const Sample* s) { return std::vector<float>(s->data, s->data + s->length); }

TEST_F(ClassListTest, InlineEntriesAndTheListLabel) {
  // "nancy" must not read as a value of the entry before it.
  const std::string list = "first\n1 2\nsecond 2\n3\r\n4\nnancy\n5 6";  // values run to the end
  const struct {
    int32_t listLabel;
    std::vector<int32_t> labels;
  } cases[] = {{1, {1, 2, 1}}, {0, {0, 2, 0}}, {2, {2, 2, 2}}};
  for (const auto& c : cases) {
    DataSet set;
    int32_t vectorLength = 0;
    ASSERT_FALSE(loadClassList(set, store, list, c.listLabel, normalizationNone, vectorLength));
    EXPECT_EQ(vectorLength, 2);
    ASSERT_EQ(set.entries.size(), 3u);
    const char* names[] = {"first", "second", "nancy"};
    const std::vector<float> values[] = {{1, 2}, {3, 4}, {5, 6}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(set.entries[i]->name, names[i]);
      EXPECT_EQ(set.entries[i]->label, c.labels[i]) << c.listLabel << " " << i;
      EXPECT_EQ(set.entries[i]->length, 2);
      EXPECT_EQ(valuesOf(set.entries[i]), values[i]);
    }
  }
}

TEST_F(ClassListTest, LabelsAndClassIndexGrowInOrderOfFirstAppearance) {
  DataSet set;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(set, store, "a 2\n1 1\nb\n2 2\n", 1, normalizationNone, vectorLength));
  EXPECT_EQ(set.labels, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(set.classIndex, (std::vector<std::vector<int32_t>>{{0}, {1}}));
  ASSERT_FALSE(loadClassList(set, store, "c\n3 3\nd\n4 4\ne 1\n5 5\n", 2, normalizationNone, vectorLength));
  EXPECT_EQ(set.labels, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(set.classIndex, (std::vector<std::vector<int32_t>>{{0, 2, 3}, {1, 4}}));
  // A list with no entry lines leaves everything as it was.
  const DataSet before = set;
  ASSERT_FALSE(loadClassList(set, store, "\r\n\nlast 1 2", 7, normalizationNone, vectorLength));
  EXPECT_EQ(set.entries, before.entries);
  EXPECT_EQ(set.labels, before.labels);
  EXPECT_EQ(set.classIndex, before.classIndex);
}

TEST_F(ClassListTest, FileEntriesPointIntoTheirRecords) {
  write("three.hea", "3 2\n");
  const std::string binary = writeFloats("three.bin", {1, 2, 3, 4, 5, 6});
  const std::string text = write("t.txt", "7 8\n");
  const std::string before = readBytes(binary);
  // CRLF list, a labelled entry, and a last line without a line break that is not read.
  const std::string list = binary + "\r\n" + text + " 2\r\n" + binary;
  DataSet set;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(set, store, list, 1, normalizationEnergy, vectorLength));
  EXPECT_EQ(vectorLength, 2);
  ASSERT_EQ(set.entries.size(), 4u);
  const auto& files = store.files;
  ASSERT_GE(files.size(), 2u);
  const SampleFile& mapped = files[files.size() - 2];
  const SampleFile& read = files.back();
  ASSERT_EQ(mapped.kind, sampleFileBinary);
  ASSERT_EQ(read.kind, sampleFileText);
  for (int32_t i = 0; i < 3; ++i) {
    const Sample* s = set.entries[static_cast<size_t>(i)];
    EXPECT_EQ(s->name, binary + "_" + std::to_string(i));
    EXPECT_EQ(s->label, 1);
    EXPECT_EQ(s->length, 2);
    EXPECT_EQ(s->data, static_cast<float*>(mapped.image.data) + 2 * i);  // no copy
  }
  EXPECT_EQ(set.entries[3]->name, text + "_0");
  EXPECT_EQ(set.entries[3]->label, 2);
  EXPECT_EQ(set.entries[3]->data, read.values.data());
  // Normalized at load, in memory only.
  EXPECT_EQ(valuesOf(set.entries[0]), (std::vector<float>{1 / std::sqrt(5.0f), 2 / std::sqrt(5.0f)}));
  EXPECT_EQ(valuesOf(set.entries[3])[0], 7 / std::sqrt(113.0f));
  EXPECT_EQ(readBytes(binary), before);
  EXPECT_EQ(set.labels, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(set.classIndex, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {3}}));
}

TEST_F(ClassListTest, RangeNormalizationAtLoad) {
  DataSet set;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(set, store, "v\n2 4 6\nc\n5 5 5\n", 0, normalizationRange, vectorLength));
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(valuesOf(set.entries[0]), (std::vector<float>{0.1f, 0.5f, 0.9f}));
  EXPECT_EQ(valuesOf(set.entries[1]), (std::vector<float>{0.1f, 0.1f, 0.1f}));
}

// A name listed again shares the first entry's record (no second open, no second
// mapping), unless the vectors are normalized while they load: each entry then
// normalizes values of its own, once.
TEST_F(ClassListTest, RepeatedNamesShareTheirFileUnlessNormalizedAtLoad) {
  write("r.hea", "1 2");
  const std::string binary = writeFloats("r.f32", {3, 4});
  const std::string list = binary + " 1\n" + binary + " 2\n";
  const size_t keptBefore = store.files.size();
  DataSet plain;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(plain, store, list, 0, normalizationNone, vectorLength));
  ASSERT_EQ(plain.entries.size(), 2u);
  EXPECT_EQ(plain.entries[0]->data, plain.entries[1]->data);
  EXPECT_EQ(plain.entries[1]->label, 2);
  EXPECT_EQ(store.files.size(), keptBefore + 1);

  DataSet energy;
  ASSERT_FALSE(loadClassList(energy, store, list, 0, normalizationEnergy, vectorLength));
  ASSERT_EQ(energy.entries.size(), 2u);
  EXPECT_NE(energy.entries[0]->data, energy.entries[1]->data);
  for (const Sample* s : energy.entries) EXPECT_EQ(valuesOf(s), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(valuesOf(plain.entries[0]), (std::vector<float>{3, 4}));  // the shared record is untouched
}

// Names are bytes: non-ASCII and long paths open and come back unchanged.
TEST_F(ClassListTest, NamesOfAnyLengthAndBytes) {
  std::string deep = dir;
  for (int i = 0; i < 3; ++i) deep += "/" + std::string(120, 'd');
  std::filesystem::create_directories(deep);
  const std::string utf8 = write(
      "donn\xc3\xa9"
      "es_\xe2\x82\xac.txt",
      "1 2");
  const std::string longPath = deep + "/s.txt";
  { std::ofstream(longPath) << "3 4"; }
  const std::string longInline(600, 'i');
  const std::string list = utf8 + "\n" + longPath + "\n" + longInline + "\n5 6\n";
  DataSet set;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(set, store, list, 0, normalizationNone, vectorLength));
  ASSERT_EQ(set.entries.size(), 3u);
  EXPECT_EQ(set.entries[0]->name, utf8 + "_0");
  EXPECT_EQ(valuesOf(set.entries[0]), (std::vector<float>{1, 2}));
  EXPECT_EQ(set.entries[1]->name, longPath + "_0");
  EXPECT_EQ(valuesOf(set.entries[1]), (std::vector<float>{3, 4}));
  EXPECT_EQ(set.entries[2]->name, longInline);
}

TEST_F(ClassListTest, BadVectorsGiveTheirMessage) {
  write("a.hea", "1 3");
  const std::string three = writeFloats("a.bin", {1, 2, 3});
  write("b.hea", "2 2");
  const std::string two = writeFloats("b.bin", {1, 2, 3, 4});
  const std::string missing = path("missing.bin");
  const struct {
    std::string list;
    int32_t vectorLength;
    ErrorKind kind;
    std::string name;
    int32_t found;
    int32_t wanted;
  } cases[] = {
      {three + "\n" + two + " 1\n", 0, ErrorKind::FileVectorLengthDiffers, two, 2, 3},
      {three + "\n", 2, ErrorKind::FileVectorLengthDiffers, three, 3, 2},
      {three + "\n" + missing + "\n", 0, ErrorKind::InlineVectorEmpty, missing, 0, 0},
      {"empty\nnext\n1 2\n", 0, ErrorKind::InlineVectorEmpty, "empty", 0, 0},
      {"short\n1 2\n", 3, ErrorKind::InlineVectorLengthDiffers, "short", 2, 3},
      {"ok\n1 2 3\nlong 2\n1 2 3 4\n", 0, ErrorKind::InlineVectorLengthDiffers, "long", 4, 3},
  };
  for (const auto& c : cases) {
    DataSet set;
    int32_t length = c.vectorLength;
    const MaybeError error = loadClassList(set, store, c.list, 0, normalizationNone, length);
    ASSERT_TRUE(error) << c.list;
    EXPECT_EQ(error->kind, c.kind) << c.list;
    EXPECT_EQ(error->path, c.name) << c.list;
    EXPECT_EQ(error->found, c.found) << c.list;
    EXPECT_EQ(error->wanted, c.wanted) << c.list;
  }
}

// With a base folder the names open as the tool run in that folder opens them: a
// relative name is base/name, its header is base/headerPath(name) (a full stop in
// base never counts), an absolute name stays as it is, and the Samples keep the
// names as listed. The base's parent holds the header a joined path would find.
TEST_F(ClassListTest, NamesOpenFromABaseFolderAsTheToolRunThereOpensThem) {
  std::filesystem::create_directories(path("run.d/sub"));
  std::filesystem::create_directories(path("run.d/sub.x"));
  write("run.d/b.hea", "1 3");
  writeFloats("run.d/b.f32", {1, 2, 3});
  write("run.d/noext.hea", "2 3");
  writeFloats("run.d/noext", {4, 5, 6, 7, 8, 9});
  write("run.hea", "3 2");  // headerPath of base + "/noext": the wrong header
  write("run.d/sub/deep.hea", "1 3");
  writeFloats("run.d/sub/deep", {10, 11, 12});
  write("run.d/sub.hea", "1 3");  // the header of "sub.x/y"
  writeFloats("run.d/sub.x/y", {13, 14, 15});
  write("run.d/.h.hea", "1 3");
  writeFloats("run.d/.h", {16, 17, 18});
  write("run.d/t", "19 20 21");
  const std::string absolute = write("abs.txt", "22 23 24");
  const std::string list = "b.f32 1\nnoext\nsub/deep\nsub.x/y 2\n.h\nt\n" + absolute + "\nin\n25 26 27\n";
  const std::vector<std::pair<std::string, std::vector<float>>> expected = {
      {"b.f32_0", {1, 2, 3}},       {"noext_0", {4, 5, 6}},          {"noext_1", {7, 8, 9}},
      {"sub/deep_0", {10, 11, 12}}, {"sub.x/y_0", {13, 14, 15}},     {".h_0", {16, 17, 18}},
      {"t_0", {19, 20, 21}},        {absolute + "_0", {22, 23, 24}}, {"in", {25, 26, 27}}};
  for (const std::string& base : {path("run.d"), path("run.d") + "/"}) {
    DataSet set;
    int32_t vectorLength = 0;
    ASSERT_FALSE(loadClassList(set, store, list, 0, normalizationNone, vectorLength, BinaryValues::now, base)) << base;
    ASSERT_EQ(set.entries.size(), expected.size()) << base;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(set.entries[i]->name, expected[i].first) << base;
      EXPECT_EQ(valuesOf(set.entries[i]), expected[i].second) << base << " " << expected[i].first;
    }
    EXPECT_EQ(set.entries[0]->label, 1);
    EXPECT_EQ(set.entries[4]->label, 2);
  }
  // Without a base the same names open from the working directory, where they are not.
  DataSet set;
  int32_t vectorLength = 0;
  const MaybeError error = loadClassList(set, store, list, 0, normalizationNone, vectorLength);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::InlineVectorEmpty);
  EXPECT_EQ(error->path, "b.f32");
}

}  // namespace

// A process that keeps a share of the samples reads the binary files' headers
// and sizes only: the list gives the same Samples, names, labels and lengths (and
// the same errors) as when every value is read, and a Sample gets its values,
// normalized as at load, when it is asked for.
TEST_F(ClassListTest, BinaryValuesLaterGiveTheSameSamplesAndValuesOnRequest) {
  const std::string text = write("t.txt", "7 8\n");
  write("odd.hea", "2 2\n");
  const std::string wrongSize = writeFloats("odd.f32", {1, 2, 3});  // not the header's size: not binary
  write("long.hea", "1 3\n");
  const std::string longer = writeFloats("long.f32", {1, 2, 3});
  for (int32_t method : {normalizationNone, normalizationMinMax, normalizationEnergy, normalizationRange}) {
    // A file of its own per method: a name loaded before shares its record.
    const std::string stem = "four" + std::to_string(method);
    write(stem + ".hea", "4 2\n");
    const std::string binary = writeFloats(stem + ".f32", {1, 2, 3, 7, 5, 6, 8, 4});
    const std::string list = binary + " 1\n" + text + " 2\ninline 2\n9 3\n" + wrongSize + "\n4 5\n" + binary + " 2\n";
    DataSet now, later;
    int32_t nowLength = 0, laterLength = 0;
    ASSERT_FALSE(loadClassList(later, store, list, 1, method, laterLength, BinaryValues::later));
    EXPECT_EQ(later.entries[0]->source->image.data, nullptr);  // nothing of the file mapped or read
    // A list that wants the values now opens a record that waits.
    ASSERT_FALSE(loadClassList(now, store, list, 1, method, nowLength));
    EXPECT_EQ(laterLength, nowLength);
    ASSERT_EQ(later.entries.size(), 11u);
    ASSERT_EQ(later.entries.size(), now.entries.size());
    EXPECT_EQ(later.labels, now.labels);
    EXPECT_EQ(later.classIndex, now.classIndex);
    for (size_t e = 0; e < now.entries.size(); ++e) {
      const Sample& a = *now.entries[e];
      const Sample& b = *later.entries[e];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.label, a.label);
      EXPECT_EQ(b.length, a.length);
      const bool fromBinary = e < 4 || e >= 7;
      EXPECT_EQ(b.data == nullptr, fromBinary) << e;  // text and inline vectors load at once
      if (!fromBinary) {
        EXPECT_EQ(valuesOf(&b), valuesOf(&a)) << e;
      }
    }
    // Two Samples asked for: their values, normalized as at load; the rest still wait.
    ASSERT_FALSE(loadSampleValues({later.entries[1], nullptr, later.entries[8]}, method));
    EXPECT_EQ(valuesOf(later.entries[1]), valuesOf(now.entries[1])) << method;
    EXPECT_EQ(valuesOf(later.entries[8]), valuesOf(now.entries[8])) << method;
    EXPECT_EQ(later.entries[0]->data, nullptr);
    EXPECT_EQ(later.entries[10]->data, nullptr);
    // Asked again, nothing changes (normalized once).
    ASSERT_FALSE(loadSampleValues({later.entries[1]}, method));
    EXPECT_EQ(valuesOf(later.entries[1]), valuesOf(now.entries[1])) << method;

    int32_t length = 0;
    DataSet bad;
    const MaybeError nowError = loadClassList(bad, store, binary + "\n" + longer + "\n", 1, method, length);
    length = 0;
    const MaybeError laterError =
        loadClassList(bad, store, binary + "\n" + longer + "\n", 1, method, length, BinaryValues::later);
    ASSERT_TRUE(nowError && laterError);
    EXPECT_EQ(laterError->kind, nowError->kind);
    EXPECT_EQ(laterError->path, nowError->path);
    EXPECT_EQ(laterError->found, nowError->found);
    EXPECT_EQ(laterError->wanted, nowError->wanted);
  }
  // A file cut short between its list and the request fails as a value, naming it.
  write("cut.hea", "2 1\n");
  const std::string cut = writeFloats("cut.f32", {1, 2});
  DataSet set;
  int32_t length = 0;
  ASSERT_FALSE(loadClassList(set, store, cut + "\n", 1, normalizationNone, length, BinaryValues::later));
  std::filesystem::resize_file(cut, 4);
  const MaybeError error = loadSampleValues(set.entries, normalizationNone);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::SampleFileChanged);
  EXPECT_EQ(error->path, cut);
}

// A process that keeps a share frees the values it read whole to parse the lists
// (text files, inline vectors) for the Samples outside it: those Samples keep
// their names, labels and lengths but no values, a text file that a kept Sample
// also names stays, and the kept Samples' values are those they were loaded with.
TEST_F(ClassListTest, ReleasedSamplesOutsideTheShareHoldNoValues) {
  for (int32_t method : {normalizationNone, normalizationEnergy}) {  // records shared, and one per entry
    // Files of their own per method: a name loaded before shares its record.
    const std::string tag = std::to_string(method);
    const std::string shared = write("shared" + tag + ".txt", "1 2 3\n");
    const std::string alone = write("alone" + tag + ".txt", "4 5 6\n");
    const std::string kept = write("kept" + tag + ".txt", "7 8 9\n");
    write("b" + tag + ".hea", "2 3\n");
    const std::string binary = writeFloats("b" + tag + ".f32", {1, 1, 1, 2, 2, 2});
    const std::string list = shared + " 1\n" + alone + " 2\nin1 1\n3 3 3\n" + binary + " 2\n" + kept +
                             " 1\nin2 2\n5 5 5\n" + shared + " 2\n";
    auto loaded = [method](std::vector<float> values) {
      normalizeVectorAtLoad(values.data(), 3, method);
      return values;
    };
    DataSet set;
    int32_t length = 0;
    ASSERT_FALSE(loadClassList(set, store, list, 1, method, length, BinaryValues::later));
    ASSERT_EQ(set.entries.size(), 8u);
    const std::vector<std::string> names = {shared + "_0", alone + "_0", "in1", binary + "_0",
                                            binary + "_1", kept + "_0",  "in2", shared + "_0"};
    // Kept: the binary file's second vector, kept.txt, in2 and the second naming of shared.txt.
    const std::vector<Sample*> keep(set.entries.begin() + 4, set.entries.end());
    const std::vector<Sample*> drop(set.entries.begin(), set.entries.begin() + 4);
    ASSERT_FALSE(loadSampleValues(keep, method));
    releaseSampleValues(store, drop, keep);
    const std::vector<std::vector<float>> keptValues = {{2, 2, 2}, {7, 8, 9}, {5, 5, 5}, {1, 2, 3}};
    for (size_t e = 0; e < set.entries.size(); ++e) {
      const Sample& s = *set.entries[e];
      EXPECT_EQ(s.name, names[e]);
      EXPECT_EQ(s.length, 3);
      if (e < 4) {
        EXPECT_EQ(s.data, nullptr) << method << " " << e;
      } else {
        EXPECT_EQ(valuesOf(&s), loaded(keptValues[e - 4])) << method << " " << e;
      }
    }
    EXPECT_EQ(set.labels, (std::vector<int32_t>{1, 2}));
    // alone.txt was named by a dropped Sample only: its record holds nothing any
    // more; the record of shared.txt that the kept Sample reads stays.
    bool sharedHeld = false;
    for (const SampleFile& record : store.files) {
      if (record.path == alone) {
        EXPECT_TRUE(record.values.empty() && record.vectors.empty()) << method;
      }
      sharedHeld = sharedHeld || (record.path == shared && record.values.data() == set.entries[7]->data);
    }
    EXPECT_TRUE(sharedHeld) << method;
    // Releasing again, or with nothing to drop, changes nothing.
    releaseSampleValues(store, drop, keep);
    releaseSampleValues(store, {}, keep);
    for (size_t e = 4; e < set.entries.size(); ++e) {
      EXPECT_EQ(valuesOf(set.entries[e]), loaded(keptValues[e - 4])) << method << " " << e;
    }
    // A list loaded afterwards reads a released file again.
    DataSet again;
    int32_t againLength = 0;
    ASSERT_FALSE(loadClassList(again, store, alone + " 2\n", 1, method, againLength));
    EXPECT_EQ(valuesOf(again.entries[0]), loaded({4, 5, 6})) << method;
  }
}
