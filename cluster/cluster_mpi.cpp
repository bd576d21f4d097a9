// The job over MPI. Only the main thread calls MPI (the worker threads score).
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "platform/clock.h"
#include "platform/worker_pool.h"

namespace {

constexpr int tallyTag = 11;

// Whether an MPI launcher started this process: the variables its launchers
// give every process they start.
bool startedByLauncher() {
  for (const char* name : {"PMIX_RANK", "OMPI_COMM_WORLD_SIZE", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

extern "C" void finalizeAtExit() {
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) MPI_Finalize();
}

// Every rank gets root's text.
std::string broadcastText(const std::string& text, int root) {
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, root, MPI_COMM_WORLD);
  std::string received = text;
  received.resize(static_cast<size_t>(length));
  MPI_Bcast(received.data(), length, MPI_CHAR, root, MPI_COMM_WORLD);
  return received;
}

// The lowest rank for which failed holds, or ranks when none.
int lowestFailing(const ClusterJob& job, bool failed) {
  int mine = failed ? job.rank : job.ranks;
  int lowest = job.ranks;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return lowest;
}

void broadcastFloats(std::vector<float>& values) {
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
}

// What two ranks must agree on about their data, and a line saying how it differs.
struct DataDigest {
  int32_t vectorLength = 0;
  uint64_t slots[3] = {0, 0, 0};
  uint64_t present[3] = {0, 0, 0};
  uint64_t names = 0;   // hash of every Sample's name and label, in slot order
  uint64_t values = 0;  // hash of the first and last values of every Sample
};

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
  return h;
}

DataDigest digestOf(const TrainingRun& run) {
  DataDigest d;
  d.vectorLength = run.vector_length;
  const DataSet* sets[3] = {&run.training, &run.validation, &run.test};
  for (int k = 0; k < 3; ++k) {
    d.slots[k] = sets[k]->entries.size();
    for (const Sample* sample : sets[k]->entries) {
      if (sample == nullptr) continue;
      ++d.present[k];
      for (char c : sample->name) d.names = mix(d.names, static_cast<unsigned char>(c));
      d.names = mix(d.names, static_cast<uint64_t>(static_cast<uint32_t>(sample->label)));
      if (sample->length > 0) {
        uint32_t first, last;
        std::memcpy(&first, sample->data, sizeof first);
        std::memcpy(&last, sample->data + sample->length - 1, sizeof last);
        d.values = mix(mix(d.values, first), last);
      }
    }
  }
  return d;
}

std::string differences(const DataDigest& mine, const DataDigest& first) {
  if (mine.vectorLength != first.vectorLength) {
    return "vector_length " + std::to_string(mine.vectorLength) + ", not " + std::to_string(first.vectorLength);
  }
  const char* names[3] = {"training", "validation", "test"};
  for (int k = 0; k < 3; ++k) {
    if (mine.slots[k] != first.slots[k] || mine.present[k] != first.present[k]) {
      return std::string(names[k]) + " set of " + std::to_string(mine.present[k]) + " samples, not " +
             std::to_string(first.present[k]);
    }
  }
  if (mine.names != first.names) return "other sample names or labels";
  if (mine.values != first.values) return "other sample values";
  return "";
}

}  // namespace

ClusterJob joinCluster(int* argc, char*** argv) {
  ClusterJob job;
  if (!startedByLauncher()) return job;
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return job;
  std::atexit(finalizeAtExit);
  job.joined = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.ranks);
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, job.rank, MPI_INFO_NULL, &node);
  MPI_Comm_size(node, &job.ranksOnNode);
  MPI_Comm_free(&node);
  if (job.rank != 0) {
    // One console: rank 0's. The others replay the run silently.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  return job;
}

void leaveCluster(ClusterJob& job) {
  if (!job.joined) return;
  finalizeAtExit();
  job.joined = false;
}

uint32_t shareSeconds(const ClusterJob& job, uint32_t seconds) {
  if (job.joined) MPI_Bcast(&seconds, 1, MPI_UINT32_T, 0, MPI_COMM_WORLD);
  return seconds;
}

bool shareFlag(const ClusterJob& job, bool flag) {
  if (!job.joined) return flag;
  unsigned char value = flag ? 1 : 0;
  MPI_Bcast(&value, 1, MPI_UNSIGNED_CHAR, 0, MPI_COMM_WORLD);
  return value != 0;
}

MaybeError agreeOnError(const ClusterJob& job, const MaybeError& local) {
  if (!job.joined) return local;
  const int lowest = lowestFailing(job, local.has_value());
  if (lowest == job.ranks) return std::nullopt;
  const std::string message = broadcastText(local ? local->message : std::string(), lowest);
  if (lowest == 0) return Error{message};
  return errorf("rank %d of the job stopped: %s", lowest, message.c_str());
}

MaybeError agreeOnData(const ClusterJob& job, const TrainingRun& run) {
  if (!job.joined) return std::nullopt;
  const DataDigest mine = digestOf(run);
  DataDigest first = mine;
  MPI_Bcast(&first, static_cast<int>(sizeof first), MPI_BYTE, 0, MPI_COMM_WORLD);
  const std::string difference = differences(mine, first);
  const int lowest = lowestFailing(job, !difference.empty());
  if (lowest == job.ranks) return std::nullopt;
  const std::string what = broadcastText(difference, lowest);
  return errorf("rank %d loaded other data than rank 0: %s\n", lowest, what.c_str());
}

void shareTraining(const ClusterJob& job, TrainingRun& run, TrainingObserver& observer) {
  if (!job.joined) return;
  run.peers.first = job.rank == 0;
  if (job.rank != 0) run.outputs = TrainingOutputs{"", "", ""};
  run.seedClock = [job] { return shareSeconds(job, calendarSeconds()); };
  auto asked = observer.stopRequested;
  observer.stopRequested = [job, asked] { return shareFlag(job, job.rank == 0 && asked && asked()); };
  run.peers.shareFlag = [job](bool& flag) { flag = shareFlag(job, flag); };
  run.peers.shareNetwork = [](Network& network) {
    int status = network.status;
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    network.status = static_cast<NetworkStatus>(status);
    for (Layer& layer : network.layers) MPI_Bcast(&layer.activation, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    broadcastFloats(network.shifts);
    broadcastFloats(network.scales);
    broadcastFloats(network.weights);
  };
  TallyRelay& relay = run.peers.relay;
  relay.share = job.rank;
  relay.shares = job.ranks;
  const int rank = job.rank;
  const int last = job.ranks - 1;
  relay.receive = [rank](ScoreTally* tallies, size_t count) {
    MPI_Recv(tallies, static_cast<int>(count * sizeof(ScoreTally)), MPI_BYTE, rank - 1, tallyTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  };
  relay.send = [rank](const ScoreTally* tallies, size_t count) {
    MPI_Send(tallies, static_cast<int>(count * sizeof(ScoreTally)), MPI_BYTE, rank + 1, tallyTag, MPI_COMM_WORLD);
  };
  relay.shareResults = [last](EvaluationResult* results, size_t count) {
    MPI_Bcast(results, static_cast<int>(count * sizeof(EvaluationResult)), MPI_BYTE, last, MPI_COMM_WORLD);
  };
  if (run.scoring.threads == 0) run.scoring.threads = threadsPerRank(job);
}

// A rank the launcher bound to processors of its own uses them all; ranks free
// to run anywhere share the machine's.
int32_t threadsPerRank(const ClusterJob& job) {
  const int allowed = hardwareThreads();
  if (allowed < onlineProcessors()) return allowed;
  return std::max(1, allowed / std::max(1, job.ranksOnNode));
}
