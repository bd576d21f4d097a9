#pragma once
// The named commands beside modes "t" and "r": "vostek train" and "vostek
// classify", every setting a named option with its default in --help, numbers
// read strictly (status 2 for one that is not a number), failures said in one
// clear line on standard error, progress a person can read, and checkpoints.
#include <cstdint>
#include <functional>

#include "cluster/cluster.h"

// "vostek --help": the commands and modes, status 0.
int runHelpCommand();
// "vostek --version": the version line, status 0.
int runVersionCommand();

// "vostek train ...": trains a network over the ranks of job. Returns 0; 1 when
// the run failed (the reason on standard error) or a save failed; 2 for a
// command line it refuses. Ends by a terminating signal that came once the
// epochs had begun: with epochs left, after writing the checkpoint and leaving
// the network file as it was; after the last epoch, once the run has saved and
// reported as it would have. For tests: heard hears every event of the run first;
// clock, when given, stands for the calendar clock the run is seeded from.
int runNamedTraining(int argc, const char* const* argv, const ClusterJob& job,
                     const std::function<void(const TrainingEvent&)>& heard = {},
                     const std::function<uint32_t()>& clock = {});

// "vostek classify ...": classifies a list with a trained network. Returns 0, 1
// when it failed (the reason on standard error), 2 for a refused command line.
int runNamedClassification(int argc, const char* const* argv);
