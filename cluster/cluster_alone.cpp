// A build without MPI: every job is one process alone.
#include "cluster/cluster.h"

#include <cstdlib>

#include "platform/worker_pool.h"

ClusterJob joinCluster(int*, char***) {
  ClusterJob job;
  // Started by an MPI launcher all the same: only rank 0 (as its launcher
  // numbers it) goes on.
  for (const char* name : {"PMIX_RANK", "OMPI_COMM_WORLD_RANK", "PMI_RANK"}) {
    if (const char* rank = std::getenv(name)) job.bystander = job.bystander || std::atoi(rank) > 0;
  }
  return job;
}
void leaveCluster(ClusterJob&) {}
uint32_t shareSeconds(const ClusterJob&, uint32_t seconds) { return seconds; }
bool shareFlag(const ClusterJob&, bool flag) { return flag; }
MaybeError agreeOnError(const ClusterJob&, const MaybeError& local) { return local; }
MaybeError agreeOnData(const ClusterJob&, const TrainingRun&) { return std::nullopt; }
void shareTraining(const ClusterJob&, TrainingRun&, TrainingObserver&) {}
int32_t threadsPerRank(const ClusterJob&) { return hardwareThreads(); }
