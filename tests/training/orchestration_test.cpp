// A whole run through runTraining from arrays, to networks in memory and to files
// in the working folder: the sinks write what they say, the closing reports of
// held networks and of reloaded files agree, and an abandoned run stops after
// its epochs.
#include "training/orchestration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Drives whole runs from arrays inside a scratch folder that is also the working folder, so files
// written under bare names land where folder() can list them. SetUp() makes the rows and train()
// runs them into the sink it is given, noting the reports, statistics and timing event it is told.
// Tests then compare what a run told with what it left in memory or on disk. The derived fixture
// AgreedSteps writes the same rows out as lists and watches the hooks through which processes
// agree.
class Orchestration : public ScratchDir {
 public:
  void SetUp() override {
    ScratchDir::SetUp();
    // Remembered before the change of folder, so that TearDown() can go back to it.
    previous = fs::current_path();
    fs::current_path(dir);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < 40 * 4; ++i) class1.push_back(noise(rng) + 1.5f);
    for (int i = 0; i < 40 * 4; ++i) class2.push_back(noise(rng));
  }
  void TearDown() override {
    // The process has to leave the scratch folder before the base class tears it down, and later
    // tests must not start in a folder that is gone.
    fs::current_path(previous);
    ScratchDir::TearDown();
  }

  // Trains from the arrays (validation carved) into sink, recording what is told.
  Result<TrainingResult> train(const TrainingSink& sink, bool abandon = false) {
    // The request is a member and outlives the call, so it is reset to keep settings from an
    // earlier run out of this one. The recordings below are cleared for the same reason.
    request = TrainingRequest();
    request.firstSeed = 42;
    request.settings.epochs = 100;
    request.settings.populationSize = 20;
    request.settings.mutationChance = 20;
    request.settings.normalization = 2;
    request.seedClock = [] { return 42u; };
    request.scoring.threads = 2;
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
    // Captured by value: the answer is the same each time the run asks.
    observer.abandon = [abandon] { return abandon; };
    return runTraining(request, source, sink, observer);
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory entries come in no fixed order; sorting lets a test compare against a written
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path previous;
  std::vector<float> class1;
  std::vector<float> class2;
  TrainingRequest request;
  std::vector<std::string> reports;
  std::vector<uint32_t> statistics;
  bool timed = false;
};

// Runs the same seed and rows twice, first into memory and then into files. The reports carry
// different names, but their figures must agree bit for bit, although one set comes from held
// networks and the other from networks read back from disk.
TEST_F(Orchestration, HeldNetworksAndReloadedFilesReportAlike) {
  const Result<TrainingResult> held = train(MemorySink{});
  ASSERT_TRUE(held) << static_cast<int>(held.error().kind);
  ASSERT_TRUE(held->network.has_value());
  EXPECT_EQ(held->network->status, networkComplete);
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(folder().empty()) << "a run into memory wrote " << folder().front();
  ASSERT_TRUE(held->bestNetwork.has_value()) << "the fixture is meant to have a validation pass";
  EXPECT_EQ(reports, (std::vector<std::string>{"best", "final"}));
  // Copied now, because the next call of train() clears statistics.
  const std::vector<uint32_t> heldFigures = statistics;
  // What the run tells beyond its networks: the carve and which rows each set took.
  EXPECT_EQ(held->ended, EpochsEnd::count);
  ASSERT_EQ(held->carved.size(), 1u);
  ASSERT_TRUE(held->rows.validation.has_value());
  EXPECT_FALSE(held->rows.test.has_value());
  EXPECT_EQ(held->rows.validation->size(), static_cast<size_t>(held->carved[0].class1 + held->carved[0].class2));
  // Joins the row numbers of both sets and sorts them. If each number then equals its position and
  // there are 80 of them, the 40 rows of each class were shared out with none lost and none used
  // twice.
  std::vector<int64_t> every = held->rows.training;
  every.insert(every.end(), held->rows.validation->begin(), held->rows.validation->end());
  std::sort(every.begin(), every.end());
  for (size_t i = 0; i < every.size(); ++i) EXPECT_EQ(every[i], static_cast<int64_t>(i)) << "each row in one set";
  EXPECT_EQ(every.size(), 80u);

  const Result<TrainingResult> files = train(FilesSink{"net.nn"});
  ASSERT_TRUE(files) << static_cast<int>(files.error().kind);
  EXPECT_TRUE(files->saved);
  // With files as the sink the network is not also handed back in the result.
  EXPECT_FALSE(files->network.has_value());
  EXPECT_EQ(folder(), (std::vector<std::string>{"dbgsets.txt", "macurtrace.txt", "maxacur.nn", "net.nn"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"maxacur.nn", "net.nn"}));
  EXPECT_EQ(statistics, heldFigures);
}

// Abandoning is not an error: the result is there and the timing is still told, but for either
// sink there is no report, no network and no file.
TEST_F(Orchestration, AnAbandonedRunNeitherSavesNorReports) {
  for (const TrainingSink& sink : {TrainingSink{MemorySink{}}, TrainingSink{FilesSink{"net.nn"}}}) {
    fs::remove_all(dir + "/net.nn");
    const Result<TrainingResult> result = train(sink, true);
    ASSERT_TRUE(result);
    EXPECT_TRUE(timed);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(result->network.has_value());
    EXPECT_FALSE(fs::exists(dir + "/net.nn"));
  }
}

TEST_F(Orchestration, RowsOfAnotherLengthEndTheRunBeforeTraining) {
  // Cuts class 2 to 120 values, so that 40 rows of 3 still fit the buffer. Class 1 and the network
  // keep width 4, which leaves class 2 as the only mismatch.
  class2.resize(40 * 3);
  TrainingRequest other;
  ArraySource source;
  source.class1 = RowBlock{class1.data(), 40, 4, nullptr};
  source.class2 = RowBlock{class2.data(), 40, 3, nullptr};
  source.network = networkOf({4, 3, 1});
  bool started = false;
  TrainingObserver observer;
  // Once set, the flag stays set, whatever events follow.
  observer.event = [&](const TrainingEvent& event) { started |= std::holds_alternative<TrainingStarted>(event); };
  const Result<TrainingResult> result = runTraining(other, source, MemorySink{}, observer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::ArrayWidthDiffers);
  EXPECT_FALSE(started);
}

// Lists on disk whose steps are agreed through request.peers as a cluster job agrees
// them: every process calls the same hooks in the same order, and a failure any
// process reports ends the run right after that step.
class AgreedSteps : public Orchestration {
 public:
  void SetUp() override {
    // Has to run first: it fills class1 and class2 and makes the folder the files below go into.
    Orchestration::SetUp();
    std::string lists[2];
    for (int r = 0; r < 40; ++r) {
      for (int c = 0; c < 2; ++c) {
        const std::vector<float>& values = c == 0 ? class1 : class2;
        // Each row takes two lines, a name such as inline1_0 and then its four values. to_string
        // keeps six decimals, so the lists hold rounded values, not the exact bits of the arrays.
        lists[c] += "inline" + std::to_string(c + 1) + "_" + std::to_string(r) + "\n";
        for (int k = 0; k < 4; ++k) lists[c] += std::to_string(values[static_cast<size_t>(r * 4 + k)]) + " ";
        lists[c] += "\n";
      }
    }
    write("class1.txt", lists[0]);
    write("class2.txt", lists[1]);
    write("validation.txt", "");  // opens and gives nothing: carved
    // Gives the number of layers and their sizes, with no weights after them.
    write("net.nn", "3\n4 3 1\n");
  }

  // Runs the lists with peers whose agreeOnError reports another process's
  // failure at its failAt-th call (0: never); the hooks called go to calls.
  Result<TrainingResult> trainAgreed(int failAt, std::vector<std::string>& calls, std::vector<std::string>& told) {
    request = TrainingRequest();
    request.firstSeed = 42;
    request.seedClock = [] { return 42u; };
    request.settings.epochs = 5;
    request.settings.populationSize = 10;
    request.settings.normalization = 2;
    int errorCalls = 0;
    // The hooks are stored in the member request but refer to locals of this call and to the
    // caller's vectors, so that request must not be run again after this function returns.
    request.peers.agreeOnError = [&, failAt](const MaybeError& local) -> MaybeError {
      calls.push_back("error");
      // The call is counted before anything else is looked at, and a failure of this process's own
      // is passed on unchanged. With failAt 3 the first two calls return what they were given and
      // the third returns the other process's error.
      if (++errorCalls != failAt || local) return local;
      Error other;
      other.kind = ErrorKind::SampleFileChanged;
      other.stoppedRank = 1;
      return other;
    };
    request.peers.agreeOnData = [&](const LoadedSets&) -> MaybeError {
      calls.push_back("data");
      return std::nullopt;
    };
    request.peers.agreeOnNetworkFile = [&](const std::string& path) -> MaybeError {
      calls.push_back("network " + path);
      return std::nullopt;
    };
    TrainingObserver observer;
    observer.event = [&](const TrainingEvent& event) {
      if (std::holds_alternative<LoadingData>(event)) told.push_back("loading");
      if (std::holds_alternative<SetCarved>(event)) told.push_back("carved");
      if (std::holds_alternative<Normalizing>(event)) told.push_back("normalizing");
      if (std::holds_alternative<TrainingStarted>(event)) told.push_back("training");
    };
    const ListSource source{"class1.txt", "class2.txt", "validation.txt", std::nullopt, "net.nn"};
    return runTraining(request, source, FilesSink{"net.nn"}, observer);
  }
};

// The first two error calls follow the validation list and the class lists, the third comes after
// the data hook, and the last after the network file. Adding or moving a step changes this list,
// and each process must make the same change.
TEST_F(AgreedSteps, EveryProcessAgreesOnTheSameStepsInOrder) {
  std::vector<std::string> calls;
  std::vector<std::string> told;
  const Result<TrainingResult> result = trainAgreed(0, calls, told);
  ASSERT_TRUE(result);
  EXPECT_EQ(calls, (std::vector<std::string>{"error", "error", "data", "error", "network net.nn", "error"}));
  EXPECT_EQ(told, (std::vector<std::string>{"loading", "carved", "normalizing", "training"}));
}

TEST_F(AgreedSteps, AFailureAnotherProcessReportsEndsTheRunAfterThatStep) {
  // Kept to show afterwards that a run ended early leaves the network file untouched.
  const std::string network = readBytes(path("net.nn"));
  const struct {
    int failAt;
    std::vector<std::string> told;  // what was told before the run ended
  } cases[] = {
      {1, {}},                     // the validation list
      {2, {"loading"}},            // the class lists
      {3, {"loading", "carved"}},  // this process's share of the values
      {4, {"loading", "carved"}},  // the network file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    std::vector<std::string> calls;
    std::vector<std::string> told;
    const Result<TrainingResult> result = trainAgreed(c.failAt, calls, told);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stoppedRank, 1);
    EXPECT_EQ(told, c.told);
    // The failing call must be the last one: for failAt 2 the run asks twice and does not go on to
    // a third step.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "error"), c.failAt);
    EXPECT_EQ(readBytes(path("net.nn")), network);
  }
}

}  // namespace
