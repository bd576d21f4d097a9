#include "training/best_network.h"

#include <cstring>
#include <vector>

#include "net/network_file.h"
#include "platform/atomic_file.h"

namespace {

// True when a and b hold the same bits everywhere the network file writes.
bool sameNetwork(const Network& a, const Network& b) {
  auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
  };
  if (a.layers.size() != b.layers.size()) return false;
  for (size_t l = 0; l < a.layers.size(); ++l) {
    if (a.layers[l].neuronCount != b.layers[l].neuronCount || a.layers[l].activation != b.layers[l].activation) {
      return false;
    }
  }
  return same(a.weights, b.weights) && same(a.shifts, b.shifts) && same(a.scales, b.scales);
}

}  // namespace

BestOffer offerBestNetwork(BestNetworkKeeper& keeper, const Network& network, float fitness,
                           const ClassStatistics& statistics, int32_t epoch) {
  if (!(fitness >= keeper.fitness)) return BestOffer::notBetter;
  // What the file holds now is known only once the save before has settled.
  settleBestNetwork(keeper);
  keeper.fitness = fitness;
  keeper.statistics = statistics;
  keeper.epoch = epoch;
  // The best Organism often stays the best for many epochs: when the file this
  // run wrote still holds the very same network, writing it again would change
  // nothing but cost a new file on disk each time.
  const bool unchanged = keeper.wrote && sameNetwork(network, keeper.network) && sameFile(keeper.path, keeper.file);
  keeper.network = network;
  keeper.have = true;
  // A FIFO or device of that name is never written. After a failed save the
  // file no longer holds this run's best, whatever later saves would do.
  if (unchanged || keeper.lost || keeper.path.empty() || !fixedOutputAllowed(keeper.path)) return BestOffer::kept;
  BestSave& save = *keeper.save;
  save.network = network;
  save.path = keeper.path;
  save.pending = true;
  keeper.wrote = false;  // until the save settles
  startTask(save.thread, [&save] {
    // Not flushed to disk save by save: on a small set this file changes many
    // times a second, and a flush costs more than an epoch. It is whole at
    // every moment for any reader; the last one is flushed when the epochs end.
    ReplaceOptions options;
    options.durable = false;
    options.retired = &save.retired;
    save.failed = static_cast<bool>(saveNetwork(save.network, save.path, options));
    if (!save.failed) save.file = fileIdentity(save.path);
  });
  return BestOffer::kept;
}

bool settleBestNetwork(BestNetworkKeeper& keeper) {
  BestSave& save = *keeper.save;
  if (!save.pending) return false;
  waitForTask(save.thread);
  save.pending = false;
  if (save.failed) {
    keeper.wrote = false;
    keeper.lost = true;
    return true;
  }
  keeper.wrote = true;
  keeper.file = save.file;
  return false;
}

bool flushBestNetwork(BestNetworkKeeper& keeper) {
  const bool lost = settleBestNetwork(keeper);
  if (keeper.wrote && sameFile(keeper.path, keeper.file)) flushFile(keeper.path);
  closeRetiredFiles(keeper.save->retired);
  return lost;
}
