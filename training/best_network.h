#pragma once
// The best network a training run's validation passes found: its figures, the
// network itself, and the file that holds it ("maxacur.nn" by default), saved
// each time a pass is a new or equal best, on a thread of its own so that the
// epochs need not wait for the disk. A file of that name left by an earlier run
// is never taken for this run's best.
#include <cstdint>
#include <memory>
#include <string>

#include "net/class_statistics.h"
#include "net/network.h"
#include "platform/files.h"
#include "platform/retired_files.h"
#include "platform/task_thread.h"

// A save of the best network, written on a thread of its own while the epochs
// go on: the snapshot it writes, and what it found. On the heap, so that the
// thread's task never refers into a keeper that has moved.
struct BestSave {
  Network network;  // the snapshot being written
  std::string path;
  bool pending = false;  // started and not yet settled
  bool failed = false;
  FileIdentity file;     // the file as the save left it
  RetiredFiles retired;  // the files the saves replaced, let go a few saves later
  TaskThread thread;     // last: waits for its task before the rest goes
};

struct BestNetworkKeeper {
  std::string path;  // the file; empty: kept in memory only
  float fitness = 0.0f;
  int32_t epoch = 0;
  ClassStatistics statistics;
  Network network;
  bool have = false;   // a pass has been kept
  bool wrote = false;  // the file holds this run's best (as far as the saves settled tell)
  // A save of the file failed: this run's best is lost, and the run is not a
  // success (the command line ends with status 1). No later save is tried.
  bool lost = false;
  FileIdentity file;  // the file as this run left it
  std::unique_ptr<BestSave> save = std::make_unique<BestSave>();
};

// What offering a validation pass did.
enum class BestOffer { notBetter, kept };

// Keeps network as the best when fitness is at least the best so far, and
// starts its save over the keeper's file unless that file already holds the
// very same network as this run left it, the path names a FIFO or device, or
// an earlier save was lost. The save goes on after the call: the caller
// settles it (settleBestNetwork) before it tells of anything that follows,
// and an offer settles the one before itself.
BestOffer offerBestNetwork(BestNetworkKeeper& keeper, const Network& network, float fitness,
                           const ClassStatistics& statistics, int32_t epoch);

// Waits for the save in flight, if any; returns true when it failed (said
// once: none is tried again).
bool settleBestNetwork(BestNetworkKeeper& keeper);

// Settles the save in flight, flushes the file to disk when it still holds
// this run's best, and lets the files its saves replaced go (once, as the
// epochs end). Returns true when the save it settled failed.
bool flushBestNetwork(BestNetworkKeeper& keeper);
