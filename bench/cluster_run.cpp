// Training across the ranks of an MPI job, timed: one run of 60-20-1 (or
// INPUTS-HIDDEN-1) on a
// two-class set of N Samples (z-score, 100 validation Samples a class), and per
// epoch the wall time and the bytes each rank sends (the relayed tallies and
// the broadcasts); at the end each rank's peak memory and the pages of the
// sample files it holds (its shard). Run it under mpirun; bench/cluster_run.sh runs it for
// 100,000 and 1,000,000 Samples with 1, 2 and 4 ranks on this machine.
//
//   mpirun -n K cluster_run SAMPLES EPOCHS FOLDER [INPUTS HIDDEN]
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "text/console_text.h"
#include "cluster/cluster.h"
#include "data/class_list.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "training/orchestration.h"
#include "training/training_run.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// This process's peak resident memory (file-backed pages included), in bytes.
double peakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return 1024.0 * std::strtod(line.c_str() + 6, nullptr);
  }
  return 0.0;
}

// The resident pages of this process's mappings of sample files (".f32"), in
// bytes: what it read of them through its mappings.
double sampleFileBytes() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool sampleFile = false;
  double bytes = 0.0;
  while (std::getline(smaps, line)) {
    const size_t colon = line.find(':');
    const bool field = colon != std::string::npos && colon < 20 && line.find(' ') > colon;
    if (!field) {
      sampleFile = line.size() > 4 && line.compare(line.size() - 4, 4, ".f32") == 0;
    } else if (sampleFile && line.rfind("Rss:", 0) == 0) {
      bytes += 1024.0 * std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return bytes;
}

void makeSet(const fs::path& folder, size_t perClass, int inputs, int hidden) {
  fs::create_directories(folder / "data");
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto vectors = [&](const std::string& name, size_t count, int label) {
    std::vector<float> values;
    values.reserve(count * static_cast<size_t>(inputs));
    for (size_t i = 0; i < count; ++i) {
      for (int k = 0; k < inputs; ++k)
        values.push_back((label == 1 ? 0.6f * static_cast<float>((k % 5) - 2) : 0.0f) + noise(rng));
    }
    writeFile(folder / "data" / (name + ".f32"),
              std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    writeFile(folder / "data" / (name + ".hea"), std::to_string(count) + " " + std::to_string(inputs) + "\n");
  };
  vectors("class1", perClass, 1);
  vectors("class2", perClass, 2);
  vectors("validation1", 100, 1);
  vectors("validation2", 100, 2);
  writeFile(folder / "class1.txt", "data/class1.f32\n");
  writeFile(folder / "class2.txt", "data/class2.f32\n");
  writeFile(folder / "validation.txt", "data/validation1.f32 1\ndata/validation2.f32 2\n");
  writeFile(folder / "test.txt", "data/validation2.f32 2\ndata/validation1.f32 1\n");
  writeFile(folder / "net.nn", "3\n" + std::to_string(inputs) + " " + std::to_string(hidden) + " 1 \n");
}

}  // namespace

int main(int argc, char** argv) {
  ClusterJob job;
  if (MaybeError error = joinCluster(&argc, &argv, job, errorText)) {
    std::fputs(errorText(*error).c_str(), stderr);
    leaveCluster(job);
    return 1;
  }
  if (argc != 4 && argc != 6) {
    if (job.rank == 0) std::fprintf(stderr, "usage: mpirun -n K cluster_run SAMPLES EPOCHS FOLDER [INPUTS HIDDEN]\n");
    leaveCluster(job);
    return 2;
  }
  const size_t samples = std::strtoull(argv[1], nullptr, 10);
  const int32_t epochs = std::atoi(argv[2]);
  const fs::path folder = argv[3];
  const int inputs = argc == 6 ? std::atoi(argv[4]) : 60;
  const int hidden = argc == 6 ? std::atoi(argv[5]) : 20;
  if (job.rank == 0 && !fs::exists(folder / "net.nn")) makeSet(folder, samples / 2, inputs, hidden);
  if (job.joined) MPI_Barrier(MPI_COMM_WORLD);
  fs::current_path(folder);

  uint64_t bytes = 0;
  std::vector<double> epochSeconds;
  std::vector<size_t> newborns;  // candidates scored in each epoch
  const TrainingRun* watched = nullptr;
  auto last = std::chrono::steady_clock::now();
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) {
    if (std::holds_alternative<TrainingStarted>(event)) last = std::chrono::steady_clock::now();
    if (std::holds_alternative<EpochScored>(event) && watched != nullptr) {
      // Ages move on after this event: age 0 are the ones this epoch scored.
      size_t born = 0;
      for (const auto& organism : watched->population.organisms) born += organism->age == 0;
      newborns.push_back(born);
    }
    if (std::holds_alternative<EpochScored>(event) || std::holds_alternative<TrainingTimed>(event)) {
      const auto now = std::chrono::steady_clock::now();
      epochSeconds.push_back(std::chrono::duration<double>(now - last).count());
      last = now;
    }
  };
  observer.stopRequested = [] { return false; };
  TrainingRequest request;
  request.firstSeed = shareSeconds(job, 20261224);
  request.settings.epochs = epochs;
  request.settings.normalization = 2;
  request.settings.errorTolerance = 0.0f;
  request.outputs = TrainingOutputs{"", "", ""};
  shareTraining(job, request, observer);
  request.seedClock = [] { return 20261224u; };
  // Count what this rank sends: the relayed tallies, and the broadcasts it roots.
  TallyRelay& relay = request.peers.relay;
  auto send = relay.send;
  relay.send = [&, send](const ScoreTally* tallies, size_t count) {
    bytes += count * sizeof(ScoreTally);
    send(tallies, count);
  };
  auto shareResults = relay.shareResults;
  relay.shareResults = [&, shareResults](EvaluationResult* results, size_t count) {
    if (job.rank == job.ranks - 1) bytes += count * sizeof(EvaluationResult) * static_cast<size_t>(job.ranks - 1);
    shareResults(results, count);
  };
  // The run is made here to be watched (its population, network and cache).
  TrainingRun run(request);
  watched = &run;
  // What an epoch costs is measured between the start of training and its end:
  // the multiply-adds of one pass over the network, and the bytes sent meanwhile.
  double weightsPerPass = 0.0;
  uint64_t before = 0;
  uint64_t after = 0;
  auto told = observer.event;
  observer.event = [&, told](const TrainingEvent& event) {
    if (std::holds_alternative<TrainingStarted>(event)) {
      for (size_t l = 1; l < run.network.layers.size(); ++l) {
        const Layer& layer = run.network.layers[l];
        weightsPerPass += static_cast<double>(layer.inputs + 1) * layer.neuronCount;  // the bias link too
      }
      before = bytes;
    }
    if (std::holds_alternative<TrainingTimed>(event)) after = bytes;
    told(event);
  };
  // Nothing is saved or reported: what this measures ends with the epochs.
  observer.abandon = [] { return true; };
  const ListSource source{"class1.txt", "class2.txt", "validation.txt", "test.txt", "net.nn"};
  if (!runTrainingSteps(run, source, MemorySink{}, observer)) {
    leaveCluster(job);
    return 1;
  }
  const double perEpochBytes = static_cast<double>(after - before) / std::max(1, epochs);
  // The first epoch scores the whole first population (about twice the base
  // size: survivors and births), each candidate in full.
  const double firstEpochWork =
      weightsPerPass * static_cast<double>(newborns.empty() ? 0 : newborns[0]) * static_cast<double>(samples);

  // From the start of training to the first epoch line: the first epoch, which
  // scores the cold population; each later gap is one epoch of the steady state.
  std::vector<double> steady(epochSeconds.begin() + std::min<size_t>(1, epochSeconds.size()), epochSeconds.end());
  std::sort(steady.begin(), steady.end());
  const double first = epochSeconds.empty() ? 0.0 : epochSeconds[0];
  const double median = steady.empty() ? 0.0 : steady[steady.size() / 2];
  double mostBytes = perEpochBytes;
  if (job.joined) MPI_Reduce(&perEpochBytes, &mostBytes, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (job.rank == 0) {
    std::printf(
        "%9zu samples  %d rank(s) x %2d threads  first epoch %7.1f ms  later epochs %7.2f ms (median)  "
        "most bytes sent by a rank per epoch %8.0f  first epoch %.2e multiply-adds/s\n",
        samples, job.ranks, threadsPerRank(job), 1e3 * first, 1e3 * median, mostBytes,
        first > 0 ? firstEpochWork / first : 0.0);
  }
  // Each rank's peak and what it holds of the sample files, for the shards.
  const double mine[2] = {peakBytes(), sampleFileBytes()};
  std::vector<double> all(2 * static_cast<size_t>(job.ranks));
  if (job.joined) {
    MPI_Gather(mine, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  } else {
    all.assign(mine, mine + 2);
  }
  if (job.rank == 0) {
    double later = 0.0;
    for (size_t e = 1; e < newborns.size(); ++e) later += static_cast<double>(newborns[e]);
    if (newborns.size() > 1) later /= static_cast<double>(newborns.size() - 1);
    const NeuronCache& cache = run.scorer.batch.cache;
    std::printf("  new candidates: first epoch %zu, later epochs %.1f on average; neuron cache hits %.1f %%\n",
                newborns.empty() ? size_t{0} : newborns[0], later,
                cache.lookups > 0 ? 100.0 * static_cast<double>(cache.hits) / static_cast<double>(cache.lookups) : 0.0);
    const double fileBytes = 4.0 * static_cast<double>(inputs) * static_cast<double>(samples + 200);
    for (int r = 0; r < job.ranks; ++r) {
      std::printf("  rank %d: peak %7.1f MB, sample file pages %6.1f MB of %6.1f MB (%.3f)\n", r,
                  all[2 * static_cast<size_t>(r)] / 1e6, all[2 * static_cast<size_t>(r) + 1] / 1e6, fileBytes / 1e6,
                  all[2 * static_cast<size_t>(r) + 1] / fileBytes);
    }
  }
  leaveCluster(job);
  return 0;
}
