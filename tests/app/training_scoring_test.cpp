// A whole training run, in process and under a frozen clock, prints and writes
// exactly the same with one scoring thread or many, with or without the neuron cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/commands.h"
#include "data/class_list.h"
#include "scoring/batch_scoring.h"
#include "platform/clock.h"

namespace {

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunOutput {
  std::string console;
  std::vector<std::string> files;  // in the order of writtenFiles
};

const char* const writtenFiles[] = {"net.nn", "maxacur.nn", "macurtrace.txt", "dbgsets.txt"};

// Trains the example network on a scratch copy of the example data: validation
// and test lists, min-max normalization, 150 epochs. Standard output goes to a
// file and standard input reads /dev/null, so no key stops the run.
RunOutput trainExample(const ScorerSettings& scoring) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vostek_scoring_XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::copy(fs::path(VOSTEK_TEST_DIR) / ".." / "examples", dir, fs::copy_options::recursive);
  const fs::path back = fs::current_path();
  fs::current_path(dir);

  std::fflush(stdout);
  const int savedOut = ::dup(1);
  const int savedIn = ::dup(0);
  const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int nothing = ::open("/dev/null", O_RDONLY);
  ::dup2(console, 1);
  ::dup2(nothing, 0);
  fixClockForTesting(1767225600, 1000);
  const char* argv[] = {"vostek", "t", "net.nn", "class1.txt", "class2.txt", "150", "50", "2", "50",
                        "validation.txt", "test.txt", "0.5", "0", "1"};
  runTrainingCommand(14, argv, scoring);
  releaseClockForTesting();
  std::fflush(stdout);
  ::dup2(savedOut, 1);
  ::dup2(savedIn, 0);
  for (int fd : {savedOut, savedIn, console, nothing}) ::close(fd);
  releaseLoadedSamplesForTesting();

  RunOutput output;
  output.console = readFile(dir / "console.txt");
  for (const char* name : writtenFiles) output.files.push_back(readFile(dir / name));
  fs::current_path(back);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return output;
}

}  // namespace

TEST(TrainingScoring, OutputIsTheSameForAnyThreadCountWithOrWithoutTheCache) {
  ScorerSettings one;
  one.threads = 1;
  one.neuronCache = false;
  const RunOutput reference = trainExample(one);
  ASSERT_NE(reference.console.find("  epoch: 150 "), std::string::npos) << reference.console;
  ASSERT_NE(reference.console.find("vld:"), std::string::npos) << reference.console;
  ASSERT_FALSE(reference.files[2].empty());  // validation passes ran

  std::vector<ScorerSettings> variants;
  ScorerSettings s;
  s.threads = 1;
  s.neuronCache = true;
  variants.push_back(s);
  s.threads = 4;
  s.neuronCache = false;
  variants.push_back(s);
  s.threads = 0;  // every hardware thread, with the cache: what the binary uses
  s.neuronCache = true;
  variants.push_back(s);
  s.threads = 3;
  s.cacheBytes = 64 * 1024;  // a budget far below the population's neurons
  variants.push_back(s);
  for (const ScorerSettings& variant : variants) {
    SCOPED_TRACE(::testing::Message() << "threads " << variant.threads << " cache " << variant.neuronCache
                                      << " budget " << variant.cacheBytes);
    const RunOutput output = trainExample(variant);
    EXPECT_EQ(output.console, reference.console);
    for (size_t f = 0; f < output.files.size(); ++f) EXPECT_EQ(output.files[f], reference.files[f]) << writtenFiles[f];
  }
}
