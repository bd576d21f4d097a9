// The memory one rank of a job keeps of its lists' values: it loads two class
// lists as the first of `shares` ranks does (text files and inline vectors read
// whole to parse them, binary files by their headers), takes its share's values,
// and prints the heap in use and the resident memory before and after the values
// outside its share are let go. One share is one process alone.
//   share_memory CLASS1_LIST CLASS2_LIST SHARES
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "text/console_text.h"
#include "training/training_run.h"

namespace {

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

void printMemory(const char* when) {
  const struct mallinfo2 heap = mallinfo2();
  std::printf("  %-28s heap in use %8.1f MB  resident %8.1f MB\n", when, static_cast<double>(heap.uordblks) / 1e6,
              static_cast<double>(residentKilobytes()) / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: share_memory CLASS1_LIST CLASS2_LIST SHARES\n");
    return 2;
  }
  TrainingRun run;
  run.peers.relay.shares = std::atoi(argv[3]);
  run.peers.relay.share = 0;
  // A chain of one link: this bench never runs the statistics, only the loads.
  run.peers.chain = [](std::vector<float>& values, const std::function<void(std::vector<float>&)>& step) {
    step(values);
  };
  if (run.peers.relay.shares < 1) return 2;
  if (run.peers.relay.shares == 1) run.peers.chain = nullptr;  // one process alone
  if (MaybeError error = loadTrainingLists(run, argv[1], argv[2], TrainingObserver())) {
    std::fprintf(stderr, "%s", errorText(*error).c_str());
    return 1;
  }
  std::printf("%zu training Samples, %d values each, %d shares\n", run.training.entries.size(), run.vector_length,
              run.peers.relay.shares);
  printMemory("lists loaded:");
  if (MaybeError error = loadShareValues(run)) {
    std::fprintf(stderr, "%s", errorText(*error).c_str());
    return 1;
  }
  printMemory("share's values taken:");
  return 0;
}
