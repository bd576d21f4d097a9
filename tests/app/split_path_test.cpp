/*
 * Checks how splitPath cuts a name into directory and file name, and when it reports that the
 * directory differs from the one the caller holds. The string passed as current carries that state
 * from call to call: the first test starts it empty for each case, while the second keeps it
 * across a sequence, so its steps depend on their order. The last test uses parts hundreds of
 * characters long.
 */
#include "app/split_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* name;
  const char* fileName;
  const char* directory;
};

TEST(SplitPath, CutsAtTheLastSeparatorButNeverTheFirstCharacter) {
  const SplitCase cases[] = {
      {"sample_0", "sample_0", ""},
      {"data\\a.f32_2", "a.f32_2", "data"},
      {"data/a.f32_2", "a.f32_2", "data"},
      {"c:\\runs\\day1\\x.txt_0", "x.txt_0", "c:\\runs\\day1"},
      {"/abs/path/x", "x", "/abs/path"},
      {"\\x", "\\x", ""},  // only separator at index 0
      {"/x", "/x", ""},
      {"\\", "\\", ""},
      {"a\\b/c", "c", "a\\b"},  // mixed: the last of either kind
      {"a/b\\c", "c", "a/b"},
      {"dir\\", "", "dir"},
      {"\\\\", "", "\\"},
      {"a b/c d", "c d", "a b"},
  };
  for (const SplitCase& c : cases) {
    std::string current;
    // The stale text proves that fileName is overwritten even when the result is empty, as for
    // "dir\".
    std::string fileName = "stale";
    const bool changed = splitPath(c.name, current, fileName);
    EXPECT_EQ(fileName, c.fileName) << c.name;
    EXPECT_EQ(current, c.directory) << c.name;
    // With current empty before the call, a change is due exactly when the expected directory is
    // not empty.
    EXPECT_EQ(changed, std::string(c.directory) != "") << c.name;
  }
}

TEST(SplitPath, ReportsEachChangeOfDirectoryInTurn) {
  struct Step {
    const char* name;
    bool changed;
    const char* directory;
    const char* fileName;
  };
  const std::vector<Step> steps = {
      {"plain", false, "", "plain"},  // starts empty: no header for a bare name
      {"a\\one", true, "a", "one"},     {"a\\two", false, "a", "two"},
      {"a/three", false, "a", "three"},  // either separator gives the same directory
      {"b/four", true, "b", "four"},    {"b/five", false, "b", "five"},
      {"\\six", true, "", "\\six"},                                        // back to no directory: an empty header
      {"seven", false, "", "seven"},    {"A\\eight", true, "A", "eight"},  // exact comparison: case matters
  };
  std::string current;
  std::string fileName;
  // Each step is judged against the directory left by the one before: "a\two" expects false only
  // because "a\one" left "a" in current.
  for (const Step& s : steps) {
    EXPECT_EQ(splitPath(s.name, current, fileName), s.changed) << s.name;
    EXPECT_EQ(current, s.directory) << s.name;
    EXPECT_EQ(fileName, s.fileName) << s.name;
  }
}

TEST(SplitPath, KeepsNamesOfAnyLength) {
  const std::string directory(400, 'd');
  const std::string file(300, 'f');
  std::string current;
  std::string fileName;
  EXPECT_TRUE(splitPath(directory + "/" + file + "_7", current, fileName));
  EXPECT_EQ(current, directory);
  EXPECT_EQ(fileName, file + "_7");
}

}  // namespace
