// A training run driven in process through the training library, with an
// observer that records its events, tells the very story the command line
// prints: the same events, in the same order, with the same figures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/console_text.h"
#include "data/class_list.h"
#include "platform/clock.h"
#include "support/frozen_clock.h"
#include "support/training.h"

namespace {

namespace fs = std::filesystem;

const uint32_t frozenSeconds = 1767225600;  // 2026-01-01 00:00:00 UTC, as the frozen clock gives it

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch copy of the example folder, the working folder while it lives.
struct ExampleFolder {
  ExampleFolder() {
    std::string pattern = (fs::temp_directory_path() / "vostek_events_XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    fs::copy(fs::path(VOSTEK_TEST_DIR) / ".." / "examples", dir, fs::copy_options::recursive);
    back = fs::current_path();
    fs::current_path(dir);
  }
  ~ExampleFolder() {
    fs::current_path(back);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  fs::path back;
};

const char* const arguments[] = {"t",  "net.nn",         "class1.txt", "class2.txt", "120", "50", "2",
                                 "50", "validation.txt", "test.txt",   "0.5",        "0",   "1"};

std::string commandLineOutput(const std::string& frozenClock) {
  ExampleFolder folder;
  std::string command = frozenClock + "'" + VOSTEK_BINARY + "'";
  for (const char* argument : arguments) command += std::string(" ") + argument;
  command += " < /dev/null > console.txt";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return readFile("console.txt");
}

}  // namespace

TEST(TrainingEvents, AnInProcessRunTellsWhatTheCommandLinePrints) {
  const std::string frozenClock = frozenClockPrefix();
  if (frozenClock.empty()) GTEST_SKIP() << frozenClockMissing;
  const std::string printed = commandLineOutput(frozenClock);
  ASSERT_NE(printed.find("  vld: "), std::string::npos) << printed;

  ExampleFolder folder;
  std::vector<TrainingEvent> events;
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) { events.push_back(event); };
  observer.stopRequested = [] { return false; };

  TrainingRequest request;
  request.firstSeed = frozenSeconds;  // as the command line does
  request.seedClock = [] { return frozenSeconds; };
  request.ticks = [] { return int64_t{0}; };
  request.settings.epochs = 120;
  request.settings.mutationChance = 50;
  request.settings.normalization = 1;
  request.scoring.threads = 2;
  ASSERT_TRUE(trainLongLayout(request, observer));

  std::string told;
  size_t epochs = 0;
  size_t validations = 0;
  for (const TrainingEvent& event : events) {
    told += trainingEventText(event);
    epochs += std::holds_alternative<EpochScored>(event);
    if (const auto* pass = std::get_if<EpochValidated>(&event)) validations += pass->validated;
  }
  EXPECT_EQ(told, printed);
  EXPECT_EQ(epochs, 120u);
  EXPECT_GT(validations, 0u);
  EXPECT_TRUE(std::holds_alternative<ValidationListLoaded>(events.front()));
  EXPECT_TRUE(std::holds_alternative<SetReported>(events.back()));
}
