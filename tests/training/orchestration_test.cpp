// A whole run through runTraining from arrays, to networks in memory and to files
// in the working folder: the sinks write what they say, the closing reports of
// held networks and of reloaded files agree, and an abandoned run stops after
// its epochs.
#include "training/orchestration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class Orchestration : public ScratchDir {
 public:
  void SetUp() override {
    ScratchDir::SetUp();
    previous = fs::current_path();
    fs::current_path(dir);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < 40 * 4; ++i) class1.push_back(noise(rng) + 1.5f);
    for (int i = 0; i < 40 * 4; ++i) class2.push_back(noise(rng));
  }
  void TearDown() override {
    fs::current_path(previous);
    ScratchDir::TearDown();
  }

  // Trains from the arrays (validation carved) into sink, recording what is told.
  TrainingResult train(const TrainingSink& sink, bool abandon = false) {
    run = TrainingRun();
    run.random.state = 42;
    run.settings.epochs = 100;
    run.settings.populationSize = 20;
    run.settings.mutationChance = 20;
    run.settings.normalization = 2;
    run.seedClock = [] { return 42u; };
    run.scoring.threads = 2;
    ArraySource source;
    source.class1 = RowBlock{class1.data(), 40, 4, nullptr};
    source.class2 = RowBlock{class2.data(), 40, 4, nullptr};
    source.validation.kind = CheckRowsKind::carve;
    source.network = networkOf({4, 3, 1});
    source.network.status = networkRandomWeights;
    reports.clear();
    statistics.clear();
    timed = false;
    TrainingObserver observer;
    observer.event = [this](const TrainingEvent& event) {
      if (const auto* e = std::get_if<ReportStarted>(&event)) reports.push_back(e->path);
      if (const auto* e = std::get_if<SetReported>(&event)) {
        for (float figure : {e->statistics.sensitivity, e->statistics.specificity, e->statistics.accuracy}) {
          statistics.push_back(bitsOf(figure));
        }
      }
      if (std::holds_alternative<TrainingTimed>(event)) timed = true;
    };
    observer.abandon = [abandon] { return abandon; };
    return runTraining(run, source, sink, observer);
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path previous;
  std::vector<float> class1;
  std::vector<float> class2;
  TrainingRun run;
  std::vector<std::string> reports;
  std::vector<uint32_t> statistics;
  bool timed = false;
};

TEST_F(Orchestration, HeldNetworksAndReloadedFilesReportAlike) {
  const TrainingResult held = train(MemorySink{});
  ASSERT_FALSE(held.error) << static_cast<int>(held.error->kind);
  ASSERT_TRUE(held.network.has_value());
  EXPECT_EQ(held.network->status, networkComplete);
  EXPECT_TRUE(folder().empty()) << "a run into memory wrote " << folder().front();
  ASSERT_TRUE(held.bestNetwork.has_value()) << "the fixture is meant to have a validation pass";
  EXPECT_EQ(reports, (std::vector<std::string>{"best", "final"}));
  const std::vector<uint32_t> heldFigures = statistics;

  const TrainingResult files = train(FilesSink{"net.nn"});
  ASSERT_FALSE(files.error) << static_cast<int>(files.error->kind);
  EXPECT_TRUE(files.saved);
  EXPECT_FALSE(files.network.has_value());
  EXPECT_EQ(folder(), (std::vector<std::string>{"dbgsets.txt", "macurtrace.txt", "maxacur.nn", "net.nn"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"maxacur.nn", "net.nn"}));
  EXPECT_EQ(statistics, heldFigures);
}

TEST_F(Orchestration, AnAbandonedRunNeitherSavesNorReports) {
  for (const TrainingSink& sink : {TrainingSink{MemorySink{}}, TrainingSink{FilesSink{"net.nn"}}}) {
    fs::remove_all(dir + "/net.nn");
    const TrainingResult result = train(sink, true);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(timed);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(result.network.has_value());
    EXPECT_FALSE(fs::exists(dir + "/net.nn"));
  }
}

TEST_F(Orchestration, RowsOfAnotherLengthEndTheRunBeforeTraining) {
  class2.resize(40 * 3);
  TrainingRun other;
  ArraySource source;
  source.class1 = RowBlock{class1.data(), 40, 4, nullptr};
  source.class2 = RowBlock{class2.data(), 40, 3, nullptr};
  source.network = networkOf({4, 3, 1});
  bool started = false;
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) { started |= std::holds_alternative<TrainingStarted>(event); };
  const TrainingResult result = runTraining(other, source, MemorySink{}, observer);
  ASSERT_TRUE(result.error);
  EXPECT_FALSE(started);
  EXPECT_FALSE(result.network.has_value());
}

}  // namespace
