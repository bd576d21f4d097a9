#pragma once
// The end of a training run for a front end that keeps its networks in memory
// instead of files: a network as its saved file would give it back, and the
// closing reports on networks in memory, with the figures reportTraining gives
// for the files.
#include <string>

#include "net/network.h"
#include "training/events.h"
#include "training/training_run.h"

// Returns the text writeNetwork writes for network ("" when it has fewer than 2 layers).
std::string networkText(const Network& network);

// Returns network as reading its saved file back gives it: every real rounded as
// the file writes it, status complete. A network of fewer than 2 layers comes back
// unusable (status -1).
Network reloadedNetwork(const Network& network);

// Reports network on the run's training set and, when they have entries, its
// validation and test sets, as reportTraining reports a network file it reloads:
// ReportStarted{name}, then one SetReported per set. The network should be a
// reloadedNetwork, as the reports of the command line are made on reloaded files.
void reportNetworkInMemory(TrainingRun& run, const Network& network, const std::string& name,
                           const TrainingObserver& observer);
