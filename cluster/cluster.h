#pragma once
// Training across machines: the processes an MPI launcher (mpirun, srun)
// started together replay the same run. Rank 0 reads the clock and the
// keyboard and writes the files; every rank loads the same lists, draws the
// same carving, population and children, reads the values of its own share of
// each set's slots alone and scores that share, the running sums passed from
// rank to rank in slot order, so that the figures equal one process's bit for
// bit whatever the number of ranks.
// Without a launcher a job is one process alone and every call below is the
// identity. No rank waits forever: a rank that stops answering ends the job
// (cluster/watchdog.h), and a rank that ends on its own ends the job with it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "training/orchestration.h"

struct ClusterLink;  // what a joined job keeps between calls (the watchdog)

// The front end's words for an error (its console text).
using ErrorWording = std::string (*)(const Error& error);

struct ClusterJob {
  bool joined = false;  // MPI is in use
  int rank = 0;
  int ranks = 1;
  int ranksOnNode = 1;  // ranks sharing this machine (they share its threads)
  std::shared_ptr<ClusterLink> link;
  // What a rank that ends the job at once (RankStoppedAnswering) prints; nullptr: nothing.
  ErrorWording wording = nullptr;
};

// Joins the job when an MPI launcher started this process (its launcher
// variables say so; the program reads no setting of its own from them), else
// leaves job a job of one. Ranks other than 0 print nothing from here on but
// the message of a failure of their own, which names them (the command line
// gives them those words: app/fatal.h). Error (the process
// then ends with status 1, having printed it): BuiltWithoutMpi (rank, ranks: the
// launcher's) for a build without MPI started as one of several processes, or
// PlaceDisagrees (rank, ranks: MPI's; launcherRank, launcherRanks: the launcher
// variables', -1 where they do not say) for a place in the job that disagrees
// with them. wording words the failure a rank ends the job with at once, a rank
// that stopped answering (the job keeps it).
[[nodiscard]] MaybeError joinCluster(int* argc, char*** argv, ClusterJob& job, ErrorWording wording = nullptr);
// Leaves a joined job; harmless to call twice. With inStep, every rank leaves
// here together and a rank that never comes ends the job (see above); without,
// this rank leaves while the others may still work.
void leaveCluster(ClusterJob& job, bool inStep = true);

// Returns rank 0's seconds to every rank.
uint32_t shareSeconds(const ClusterJob& job, uint32_t seconds);
// Returns rank 0's flag to every rank.
bool shareFlag(const ClusterJob& job, bool flag);
// Returns the highest value any rank passes, to every rank.
int shareHighest(const ClusterJob& job, int value);
// Returns the error every rank ends with when any rank has one (empty when none
// has): rank 0's own, or else the lowest failing rank's with stoppedRank set to
// that rank.
[[nodiscard]] MaybeError agreeOnError(const ClusterJob& job, const MaybeError& local);

// What a rank was told to do: every setting that changes what a run prints or
// writes, and which of the optional lists its command line names.
struct RunPlan {
  TrainingSettings settings;
  bool longLayout = false;
  bool hasValidationList = false;
  bool hasTestList = false;
};
// Returns SettingsDiffer when a rank was given other settings than rank 0 (rank:
// the lowest such; difference, found, wanted: the first setting that differs and
// its two values).
[[nodiscard]] MaybeError agreeOnPlan(const ClusterJob& job, const RunPlan& plan);
// Returns DataDiffers when a rank loaded other data than rank 0 (rank, and
// difference: what differs): the sets' sizes, the Samples'
// names, labels and lengths, the values every rank holds (those of the lists'
// own vectors and of text sample files; a binary file's wait for the ranks whose
// shares need them: a few of its pages are compared, path naming the first file
// that differs there), and which sets are to be carved.
[[nodiscard]] MaybeError agreeOnData(const ClusterJob& job, const LoadedSets& sets);
// Returns NetworkFileDiffers (rank, difference) when a rank reads another network
// file at path than rank 0, or StartNetworkNotLoaded (path; stoppedRank: the
// lowest such rank) when it cannot read it while rank 0 can.
// Equal files load alike everywhere: all ranks draw the weights, or none.
[[nodiscard]] MaybeError agreeOnNetworkFile(const ClusterJob& job, const std::string& path);

// Sets the request up to score in shares and to take rank 0's files and keys:
// the seed clock and the saves become rank 0's, a stop request of any rank stops
// every rank after the same epoch (rank 0 reads the keys; a signal may reach any
// rank), and every step of runTraining that can fail is agreed (agreeOnError,
// agreeOnData, agreeOnNetworkFile) through request.peers.
void shareTraining(const ClusterJob& job, TrainingRequest& request, TrainingObserver& observer);
// Returns the scoring threads a rank may use: the processors the launcher bound
// it to, or, when it may run on all of them, the machine's divided among the
// ranks on it.
int32_t threadsPerRank(const ClusterJob& job);
