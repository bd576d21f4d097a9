#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs the example script the README points at and returns what it printed.
std::string runExample(int& status) {
  const std::string command = std::string("bash '") + VOSTEK_TEST_DIR + "/../examples/run.sh' '" +
                              VOSTEK_BINARY + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  status = pclose(pipe);
  return output;
}

TEST(ExampleRun, ClassifiesTheTestListWellAboveChance) {
  int status = -1;
  const std::string output = runExample(status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.rfind("loading data...\n 84  files loaded.  size: 24 samples\ntrained.nn\n", 0),
            0u)
      << output;
  const size_t at = output.find("      accuracy: ");
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_GE(std::stod(output.substr(at + 16)), 90.0) << output;
}

}  // namespace
