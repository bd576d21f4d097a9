#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/frozen_clock.h"

namespace {

namespace fs = std::filesystem;

// Runs the example script the README points at under a frozen clock (the
// training seeds its generator from the clock) and returns what it printed. The
// script is given a stand-in for the binary that runs it under the frozen clock:
// the clock library must not be loaded into the script's shell.
std::string runExample(const std::string& frozenClock, int& status) {
  std::string pattern = (fs::temp_directory_path() / "vostek_example_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  const fs::path standIn = fs::path(pattern) / "vostek";
  {
    std::ofstream out(standIn);
    out << "#!/bin/sh\nexec env " << frozenClock << "'" << VOSTEK_BINARY << "' \"$@\"\n";
  }
  ::chmod(standIn.c_str(), 0755);
  const std::string command =
      std::string("bash '") + VOSTEK_TEST_DIR + "/../examples/run.sh' '" + standIn.string() + "' 2>&1 < /dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    status = pclose(pipe);
  }
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return output;
}

TEST(ExampleRun, TrainsThenClassifiesTheTestListWellAboveChance) {
  const std::string frozenClock = frozenClockPrefix();
  if (frozenClock.empty()) GTEST_SKIP() << frozenClockMissing;
  int status = -1;
  const std::string output = runExample(frozenClock, status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.rfind(" validation size: 34 files, TH = 0.50\n test size: 84 files\n"
                         "loading data...\n cls1: 68  cls2: 68  files loaded.  size: 24 samples\n"
                         "normalizing minmax...\ntraining...\n",
                         0),
            0u)
      << output;
  // The classification run of the trained network follows the training reports.
  const size_t run = output.find("\nloading data...\n 84  files loaded.  size: 24 samples\nnet.nn\n");
  ASSERT_NE(run, std::string::npos) << output;
  const size_t at = output.rfind("      accuracy: ");
  ASSERT_NE(at, std::string::npos) << output;
  ASSERT_GT(at, run) << output;
  EXPECT_GE(std::stod(output.substr(at + 16)), 90.0) << output;
}

}  // namespace
