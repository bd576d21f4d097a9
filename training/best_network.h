#pragma once
// The best network a training run's validation passes found: its figures, the
// network itself, and the file that holds it ("maxacur.nn" by default), saved
// each time a pass is a new or equal best. A file of that name left by an
// earlier run is never taken for this run's best.
#include <cstdint>
#include <string>

#include "net/class_statistics.h"
#include "net/network.h"
#include "platform/files.h"
#include "platform/retired_files.h"

struct BestNetworkKeeper {
  std::string path;  // the file; empty: kept in memory only
  float fitness = 0.0f;
  int32_t epoch = 0;
  ClassStatistics statistics;
  Network network;
  bool have = false;   // a pass has been kept
  bool wrote = false;  // the file holds this run's best
  // A save of the file failed: this run's best is lost, and the run is not a
  // success (the command line ends with status 1). No later save is tried.
  bool lost = false;
  FileIdentity file;  // the file as this run left it
  RetiredFiles retired;  // the files its saves replaced, let go a few saves later
};

// What offering a validation pass did.
enum class BestOffer { notBetter, kept, saveLost };

// Keeps network as the best when fitness is at least the best so far, and saves
// it over the keeper's file unless that file already holds the very same network
// as this run left it, the path names a FIFO or device, or an earlier save was
// lost. saveLost: that save failed just now (said once; none is tried again).
BestOffer offerBestNetwork(BestNetworkKeeper& keeper, const Network& network, float fitness,
                           const ClassStatistics& statistics, int32_t epoch);

// Flushes the file to disk when it still holds this run's best, and lets the files
// its saves replaced go (once, as the epochs end).
void flushBestNetwork(BestNetworkKeeper& keeper);
