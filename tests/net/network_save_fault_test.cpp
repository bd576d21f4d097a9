// Saves that meet faults: a pipe no one reads or that fills up fails the save
// instead of hanging, and SIGTERM or SIGINT in the middle of a save leaves the
// old file or the new one, complete, and no temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/scratch_dir.h"
#include "net/network_file.h"
#include "platform/signals.h"

namespace {

// A complete network of sizes 2, hidden, 1 with distinct weights.
Network sized(int32_t hidden) {
  std::string text = "3 2 " + std::to_string(hidden) + " 1 0 1 0 1 0 1";
  Network shape;
  loadNetworkText(shape, text);  // weights drawn: only the layout matters here
  shape.status = 0;
  for (size_t i = 0; i < shape.weights.size(); ++i) shape.weights[i] = static_cast<float>(i % 97) / 8;
  return shape;
}

class SaveFaults : public ScratchDir {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Returns what save returned, or false when it was still waiting after ten seconds.
bool savesWithoutWaiting(const Network& network, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(saveNetwork(network, path) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the save waited on " << path;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SaveFaults, PipesNeverMakeTheSaveWait) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No reader at all.
  EXPECT_FALSE(savesWithoutWaiting(sized(2), fifo));

  // A reader that reads nothing while the network is larger than the pipe holds.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(savesWithoutWaiting(sized(20000), fifo));
  ::close(reader);

  // A small network fits the pipe and arrives whole.
  const int second = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(second, 0);
  const Network small = sized(2);
  ASSERT_TRUE(saveNetwork(small, fifo));
  std::string text(65536, '\0');
  const ssize_t got = ::read(second, text.data(), text.size());
  ::close(second);
  ASSERT_GT(got, 0);
  text.resize(static_cast<size_t>(got));
  Network back;
  loadNetworkText(back, text);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.weights, small.weights);
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

TEST_F(SaveFaults, SignalDuringASaveLeavesOneCompleteFile) {
  const Network first = sized(1);
  const Network second = sized(30000);  // about 900 kB of text: every save takes a while
  const std::string target = path("net.nn");
  ASSERT_TRUE(saveNetwork(first, target));
  const std::string old = readBytes(target);

  int delay = 5;
  for (int signal : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      installSignalHandlers();  // the handlers the program runs with
      for (;;) saveNetwork(second, target);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    delay += 7;
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);

    EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"}) << "signal " << signal;
    const std::string now = readBytes(target);
    if (now != old) {
      Network back;
      loadNetworkText(back, now);
      EXPECT_EQ(back.status, 0);
      EXPECT_EQ(back.weights.size(), second.weights.size());
    }
  }
}

}  // namespace
