// A whole training run, in process and under a frozen clock, prints and writes
// exactly the same on the plain path (one Organism and one Sample at a time) and
// on the fast one with every kernel, one thread or several, with or without the
// neuron cache and with a cache budget far too small.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/console_text.h"
#include "data/class_list.h"
#include "platform/clock.h"
#include "support/kernels.h"
#include "support/training.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunOutput {
  std::string console;
  std::vector<std::string> files;  // in the order of writtenFiles
};

const char* const writtenFiles[] = {"net.nn", "maxacur.nn", "macurtrace.txt", "dbgsets.txt"};

// Trains the example network on a scratch copy of the example data: validation
// and test lists, min-max normalization, 150 epochs, mutation 1 in 50.
RunOutput trainExample(bool plain, const ScorerSettings& scoring) {
  std::string pattern = (fs::temp_directory_path() / "vostek_scoring_XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::copy(fs::path(VOSTEK_TEST_DIR) / ".." / "examples", dir, fs::copy_options::recursive);
  const fs::path back = fs::current_path();
  fs::current_path(dir);

  RunOutput output;
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) { output.console += trainingEventText(event); };
  TrainingRequest request;
  request.firstSeed = 1767225600;
  request.seedClock = [] { return 1767225600u; };
  request.ticks = [] { return int64_t{1000}; };
  request.plainScoring = plain;
  request.scoring = scoring;
  request.settings.epochs = 150;
  request.settings.mutationChance = 50;
  request.settings.normalization = 1;
  EXPECT_TRUE(trainLongLayout(request, observer));

  for (const char* name : writtenFiles) output.files.push_back(readFile(dir / name));
  fs::current_path(back);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return output;
}

}  // namespace

TEST(TrainingScoring, TheFastPathPrintsAndWritesWhatThePlainPathDoes) {
  const RunOutput reference = trainExample(true, ScorerSettings());
  ASSERT_NE(reference.console.find("  epoch: 150 "), std::string::npos) << reference.console;
  ASSERT_NE(reference.console.find("vld:"), std::string::npos) << reference.console;
  ASSERT_FALSE(reference.files[2].empty());  // validation passes ran

  // One variant table: every kernel with one thread and no cache, then the
  // widest kernels with threads, the cache and a tiny budget in combination.
  std::vector<ScorerSettings> variants;
  for (const BatchKernels* kernels : availableKernels()) {
    ScorerSettings s;
    s.kernels = kernels;
    s.threads = 1;
    s.neuronCache = false;
    variants.push_back(s);
  }
  // The cache as a run decides it, and on every pass (where the work says it
  // cannot pay, so that its results are still checked).
  const struct {
    int32_t threads;
    bool cache;
    size_t budget;
    NeuronCacheUse use;
  } combinations[] = {{1, true, 0, NeuronCacheUse::whereItPays},
                      {4, false, 0, NeuronCacheUse::whereItPays},
                      {0, true, 0, NeuronCacheUse::whereItPays},
                      {3, true, 64 * 1024, NeuronCacheUse::always},
                      {1, true, 0, NeuronCacheUse::always},
                      {0, true, 0, NeuronCacheUse::always},
                      {3, true, 64 * 1024, NeuronCacheUse::whereItPays}};
  for (const auto& c : combinations) {
    ScorerSettings s;
    s.threads = c.threads;  // 0: every hardware thread, as the binary does
    s.neuronCache = c.cache;
    s.cacheBytes = c.budget;
    s.cacheUse = c.use;
    variants.push_back(s);
  }
  for (const ScorerSettings& variant : variants) {
    SCOPED_TRACE(::testing::Message() << (variant.kernels != nullptr ? variant.kernels->name : "widest") << " threads "
                                      << variant.threads << " cache " << variant.neuronCache << " budget "
                                      << variant.cacheBytes << " always "
                                      << (variant.cacheUse == NeuronCacheUse::always));
    const RunOutput output = trainExample(false, variant);
    EXPECT_EQ(output.console, reference.console);
    for (size_t f = 0; f < output.files.size(); ++f) EXPECT_EQ(output.files[f], reference.files[f]) << writtenFiles[f];
  }
}
