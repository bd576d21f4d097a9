// A build without MPI: every job is one process alone.
#include <cstdlib>

#include "cluster/cluster.h"
#include "cluster/launcher.h"
#include "platform/worker_pool.h"

MaybeError joinCluster(int*, char***, ClusterJob& job, ErrorWording wording) {
  job = ClusterJob();
  job.wording = wording;
  // Started by an MPI launcher all the same: alone it runs; one of several
  // cannot take part, and says so rather than leave the others waiting.
  const LauncherPlace place = launcherPlace([](const char* name) { return std::getenv(name); });
  if (place.size > 1 || place.rank > 0) {
    Error error = errorOf(ErrorKind::BuiltWithoutMpi);
    error.rank = place.rank < 0 ? 0 : place.rank;
    error.ranks = place.size > 1 ? place.size : place.rank + 1;
    return error;
  }
  return std::nullopt;
}
void leaveCluster(ClusterJob&, bool) {}
uint32_t shareSeconds(const ClusterJob&, uint32_t seconds) { return seconds; }
bool shareFlag(const ClusterJob&, bool flag) { return flag; }
int shareHighest(const ClusterJob&, int value) { return value; }
MaybeError agreeOnError(const ClusterJob&, const MaybeError& local) { return local; }
MaybeError agreeOnPlan(const ClusterJob&, const RunPlan&) { return std::nullopt; }
MaybeError agreeOnData(const ClusterJob&, const LoadedSets&) { return std::nullopt; }
MaybeError agreeOnNetworkFile(const ClusterJob&, const std::string&) { return std::nullopt; }
void shareTraining(const ClusterJob&, TrainingRequest&, TrainingObserver&) {}
int32_t threadsPerRank(const ClusterJob&) { return hardwareThreads(); }
