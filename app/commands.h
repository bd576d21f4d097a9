#pragma once
// The two modes of the command line. Each reads its own positions, prints the
// console text and returns the exit status; fatal errors end the process with
// status 1 (app/fatal.h).
#include "cluster/cluster.h"
#include "scoring/batch_scoring.h"

// Ends every rank of the job with status 1 and the message an agreed error
// carries, printed once, by rank 0 (alone: as fatal() does). Every rank of a
// joined job must call it, as after agreeOnError.
[[noreturn]] void endJob(ClusterJob job, const Error& error);

// Mode "t": trains the network of position 2 on the class lists of positions 3
// and 4, scoring with the given settings (by default on every hardware thread
// with the neuron cache; nothing printed or written depends on them), over the
// ranks of job. Returns 0, or 1 when the final save of the network file or a
// save of the best network's file ("maxacur.nn") failed.
int runTrainingCommand(int argc, const char* const* argv, const ScorerSettings& scoring = ScorerSettings(),
                       const ClusterJob& job = ClusterJob());

struct ClassificationOptions;
// Classifies the list of options with its network, printing mode "r"'s lines.
// Returns 0, or the error runClassification stopped on.
Result<int> classifyWithOptions(const ClassificationOptions& options);

// Mode "r": classifies the list of position 3 with the network of position 2. Returns 0.
int runClassificationCommand(int argc, const char* const* argv);
