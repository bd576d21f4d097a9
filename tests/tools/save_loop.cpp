// Saves one network over the same path again and again until killed: the target
// of tests/tools/kill_during_save.sh, which counts what kills leave behind.
//
//   save_loop PATH HIDDEN_NEURONS [named]
//
// With "named" the saves take the named temporary file, as on a file system without
// unnamed files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/network_file.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "named")) {
    std::fprintf(stderr, "usage: save_loop PATH HIDDEN_NEURONS [named]\n");
    return 2;
  }
  const ReplaceOptions options{true, argc != 4};
  Network network;
  loadNetworkText(network, std::string("3 2 ") + argv[2] + " 1 0 1 0 1 0 1");
  if (network.status < 0) return 2;
  for (size_t i = 0; i < network.weights.size(); ++i) {
    network.weights[i] = static_cast<float>(i % 97) / 8;
  }
  for (;;) {
    if (saveNetwork(network, argv[1], options)) return 1;
  }
}
