#pragma once
// Training across machines: the processes an MPI launcher (mpirun, srun)
// started together replay the same run. Rank 0 reads the clock and the
// keyboard and writes the files; every rank loads the same lists, draws the
// same carving, population and children, and scores its share of each set's
// slots, the running sums passed from rank to rank in slot order, so that the
// figures equal one process's bit for bit whatever the number of ranks.
// Without a launcher (or in a build without MPI) a job is one process alone
// and every call below is the identity.
#include <cstdint>

#include "platform/error.h"
#include "training/training_run.h"

struct ClusterJob {
  bool joined = false;  // MPI is in use
  int rank = 0;
  int ranks = 1;
  int ranksOnNode = 1;  // ranks sharing this machine (they share its threads)
  // A rank other than 0 of a job that a build without MPI cannot take part in:
  // it leaves at once, and rank 0 runs the whole job alone.
  bool bystander = false;
};

// Joins the job when an MPI launcher started this process (its launcher
// variables say so; the program reads no setting of its own from them), else
// returns a job of one. Ranks other than 0 print nothing from here on.
ClusterJob joinCluster(int* argc, char*** argv);
// Leaves a joined job; harmless to call twice.
void leaveCluster(ClusterJob& job);

// Returns rank 0's seconds to every rank.
uint32_t shareSeconds(const ClusterJob& job, uint32_t seconds);
// Returns rank 0's flag to every rank.
bool shareFlag(const ClusterJob& job, bool flag);
// Returns the error every rank ends with when any rank has one (empty when none
// has): rank 0's own, or else the lowest failing rank's, as
// "rank %d of the job stopped: %s".
[[nodiscard]] MaybeError agreeOnError(const ClusterJob& job, const MaybeError& local);
// Returns an error when a rank loaded other data than rank 0 ("rank %d loaded
// other data than rank 0: %s\n", what differs).
[[nodiscard]] MaybeError agreeOnData(const ClusterJob& job, const TrainingRun& run);
// Sets the run up to score in shares and to take rank 0's files and keys:
// the seed clock, the stop request and the saves become rank 0's.
void shareTraining(const ClusterJob& job, TrainingRun& run, TrainingObserver& observer);
// Returns the scoring threads a rank may use: the processors the launcher bound
// it to, or, when it may run on all of them, the machine's divided among the
// ranks on it.
int32_t threadsPerRank(const ClusterJob& job);
