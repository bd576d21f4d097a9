// The engine against the machine's limits. Measures, in the same run, the peak
// of separate multiply-add pairs per core for the kernels' register width (one
// thread alone, and every thread at once) and the memory read rate (one thread,
// every thread); then, per shape, trains a population through the scorer and
// the epoch step as a training run does, and over the later epochs prints the
// multiply-adds done per second per core (cache hits taken off) against that
// peak, the all-thread epoch against the one-thread epoch, and the scoring
// pass's row traffic against the read rate.
//
//   limits [--quick] [--only TEXT] [--kernels NAME] [--threads N] [--cache-always]
//
// --quick: the three smaller shapes only; --kernels: portable, sse2, avx2 or
// avx512 instead of the widest this CPU runs; --threads: the all-thread count
// (default every hardware thread); --cache-always: every pass uses the neuron
// cache, so that the one-thread and the all-thread epochs do the same work
// (otherwise each run's timer chooses, and a trial of the slower way may fall
// into one run's measured epochs and not the other's).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "genetic/population.h"
#include "machine_limits.h"
#include "net/network.h"
#include "platform/random.h"
#include "platform/worker_pool.h"
#include "scoring/batch_scoring.h"
#include "training/population_scorer.h"

namespace {

struct Shape {
  std::string name;
  std::vector<int32_t> layers;
  size_t samples;
  int32_t population;
  int warmEpochs;      // not measured: the cache fills and the population settles
  int measuredEpochs;  // the later epochs the figures come from
  bool large;          // left out by --quick
};

const std::vector<Shape> shapes = {
    {"1,000 x 60-20-1", {60, 20, 1}, 1000, 50, 40, 200, false},
    {"10,000 x 60-20-1", {60, 20, 1}, 10000, 50, 30, 40, false},
    {"100,000 x 60-20-1", {60, 20, 1}, 100000, 50, 30, 10, false},
    {"1,000,000 x 60-20-1", {60, 20, 1}, 1000000, 50, 10, 4, true},
    {"10,000 x 60-2000-1", {60, 2000, 1}, 10000, 50, 3, 3, true},
    {"10,000 x 6000-20-1", {6000, 20, 1}, 10000, 50, 3, 3, true},
    {"10,000 x 60-20-1, population 50,000", {60, 20, 1}, 10000, 50000, 2, 2, true},
};

// A two-class set: class 1 carries a pattern over the inputs, class 2 noise alone.
struct Data {
  Network network;
  std::vector<float> values;
  std::vector<Sample> samples;
  DataSet set;
};

std::unique_ptr<Data> makeData(const Shape& shape) {
  auto d = std::make_unique<Data>();
  for (int32_t n : shape.layers) d->network.layers.push_back(makeLayer(n));
  const size_t inputs = static_cast<size_t>(shape.layers[0]);
  std::vector<float> shifts(inputs, 0.0f), scales(inputs, 0.25f);
  connectLayers(d->network, shifts.data(), scales.data(), 0, 1);
  d->network.status = networkComplete;
  std::mt19937 rng(static_cast<uint32_t>(shape.samples + inputs));
  std::normal_distribution<float> noise(0.0f, 1.0f);
  d->values.resize(shape.samples * inputs);
  d->samples.resize(shape.samples);
  d->set.labels = {1, 2};
  d->set.classIndex.resize(2);
  for (size_t i = 0; i < shape.samples; ++i) {
    const int32_t label = static_cast<int32_t>(1 + i % 2);
    float* row = d->values.data() + i * inputs;
    for (size_t k = 0; k < inputs; ++k) {
      const float signal = label == 1 ? 0.8f * static_cast<float>(static_cast<int>(k % 5) - 2) : 0.0f;
      row[k] = signal + noise(rng);
    }
    Sample& sample = d->samples[i];
    sample.data = row;
    sample.length = static_cast<int32_t>(inputs);
    sample.label = label;
    d->set.classIndex[static_cast<size_t>(label - 1)].push_back(static_cast<int32_t>(i));
    d->set.entries.push_back(&sample);
  }
  return d;
}

struct EpochFigures {
  double scoringSeconds = 0.0;  // the scoring passes of the measured epochs
  double stepSeconds = 0.0;     // their epoch steps: culling, breeding
  double multiplyAdds = 0.0;
  double rowBytes = 0.0;
  double newborns = 0.0;
  double hitRate = 0.0;
  uint64_t cachedPasses = 0;
  uint64_t incomplete = 0;  // candidates the cache's budget could not hold
  double cacheMiB = 0.0;    // the cache's peak
  double budgetMiB = 0.0;
  // The scoring passes' phases (ScoringCounts): the cache's plan on the calling
  // thread, the new first-layer neurons, the candidates' outputs and tallies.
  double planSeconds = 0.0;
  double pendingSeconds = 0.0;
  double outputSeconds = 0.0;
};

// Trains the shape's population over its warm epochs on `warmThreads`, then
// over its measured epochs on `threads`, with the same seeds whatever the
// threads (so the same Organisms are scored, bit for bit), and returns the
// figures of the measured epochs.
EpochFigures train(const Shape& shape, const Data& d, const BatchKernels* kernels, int warmThreads, int threads,
                   bool cacheAlways) {
  Random random;
  const int32_t layerCount = static_cast<int32_t>(shape.layers.size());
  Population population = createPopulation(random, shape.population, layerCount, shape.layers.data(), 20261231);
  ScorerSettings settings;
  settings.threads = warmThreads;
  settings.kernels = kernels;
  if (cacheAlways) settings.cacheUse = NeuronCacheUse::always;
  ScoringTarget target;
  target.network = &d.network;
  target.training = &d.set;
  PopulationScorer scorer;
  startPopulationScorer(scorer, settings, TallyRelay(), target, population, shape.population);
  for (int e = 0; e < shape.warmEpochs; ++e) {
    scorePopulation(scorer, population, target);
    nextEpoch(random, population);
  }
  if (threads != warmThreads) {
    scorer.batch.pool = std::make_shared<WorkerPool>(threads);
    scorer.batch.cache.pagePool = scorer.batch.pool.get();  // the cache touches new pages on the pool it is given
  }
  const ScoringCounts before = scorer.batch.counts;
  const uint64_t lookups = scorer.batch.cache.lookups, hits = scorer.batch.cache.hits;
  EpochFigures f;
  for (int e = 0; e < shape.measuredEpochs; ++e) {
    for (const auto& o : population.organisms) f.newborns += o->age == 0 ? 1.0 : 0.0;
    const auto start = std::chrono::steady_clock::now();
    scorePopulation(scorer, population, target);
    const auto scored = std::chrono::steady_clock::now();
    nextEpoch(random, population);
    f.scoringSeconds += std::chrono::duration<double>(scored - start).count();
    f.stepSeconds += machine_limits::secondsSince(scored);
  }
  f.multiplyAdds = scorer.batch.counts.multiplyAdds - before.multiplyAdds;
  f.rowBytes = scorer.batch.counts.rowBytes - before.rowBytes;
  f.planSeconds = scorer.batch.counts.planSeconds - before.planSeconds;
  f.pendingSeconds = scorer.batch.counts.pendingSeconds - before.pendingSeconds;
  f.outputSeconds = scorer.batch.counts.outputSeconds - before.outputSeconds;
  const double l = static_cast<double>(scorer.batch.cache.lookups - lookups);
  f.cachedPasses = scorer.batch.counts.cachedPasses - before.cachedPasses;
  f.incomplete = scorer.batch.counts.incompleteCandidates - before.incompleteCandidates;
  f.cacheMiB = static_cast<double>(scorer.batch.cache.peakBytes) / 1048576.0;
  f.budgetMiB = static_cast<double>(scorer.batch.cache.budgetBytes) / 1048576.0;
  f.hitRate = l > 0 ? static_cast<double>(scorer.batch.cache.hits - hits) / l : 0.0;
  return f;
}

double loadAverage() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool cacheAlways = false;
  std::string only;
  const BatchKernels* kernels = &fastestKernels();
  int threads = hardwareThreads();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--cache-always") {
      cacheAlways = true;
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--kernels" && i + 1 < argc) {
      const std::string name = argv[++i];
      kernels = nullptr;
      for (SimdLevel level : {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512}) {
        if (name == simdLevelName(level)) kernels = kernelsFor(level);
      }
      if (kernels == nullptr) {
        std::fprintf(stderr, "limits: no %s kernels on this CPU\n", name.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: limits [--quick] [--only TEXT] [--kernels NAME] [--threads N] [--cache-always]\n");
      return 2;
    }
  }
  // The portable kernels are held against the narrowest vector width's peak.
  const SimdLevel peakLevel = kernels->level == SimdLevel::portable ? SimdLevel::sse2 : kernels->level;
  std::printf("kernels %s, %d threads, load average %.2f at the start\n", kernels->name, threads, loadAverage());
  const double peak1 = machine_limits::peakPerThread(peakLevel, 1);
  const double peakAll = machine_limits::peakPerThread(peakLevel, threads);
  constexpr size_t streamBytes = size_t{1} << 30;
  const double read1 = machine_limits::streamRead(1, streamBytes);
  const double readAll = machine_limits::streamRead(threads, streamBytes);
  std::printf("peak of %s multiply-add pairs per core: %.3e /s alone, %.3e /s with %d threads at once\n",
              simdLevelName(peakLevel), peak1, peakAll, threads);
  std::printf("memory read: %.1f GB/s on one thread, %.1f GB/s on %d\n\n", read1 / 1e9, readAll / 1e9, threads);

  std::printf("| shape | epochs measured | newborns per epoch | passes with the cache | cache hits | budget full: candidates | cache peak / budget | one thread: of the peak | %d threads: of the peak "
              "per core | %d threads / one, whole epoch | scoring only | epoch step share, %d threads | scoring "
              "traffic, %d threads: of the read rate | load |\n",
              threads, threads, threads, threads);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  struct Profiled {
    std::string name;
    int epochs;
    EpochFigures one, all;
  };
  std::vector<Profiled> profiles;
  for (const Shape& shape : shapes) {
    if (quick && shape.large) continue;
    if (!only.empty() && shape.name.find(only) == std::string::npos) continue;
    const std::unique_ptr<Data> d = makeData(shape);
    const EpochFigures one = train(shape, *d, kernels, threads, 1, cacheAlways);
    const EpochFigures all = train(shape, *d, kernels, threads, threads, cacheAlways);
    const double rate1 = one.multiplyAdds / one.scoringSeconds;
    const double rateAll = all.multiplyAdds / all.scoringSeconds / threads;
    const double epoch1 = one.scoringSeconds + one.stepSeconds;
    const double epochAll = all.scoringSeconds + all.stepSeconds;
    std::printf("| %s | %d | %.0f | %llu | %.1f %% | %llu | %.0f / %.0f MiB | %.0f %% (%.2e/s) | %.0f %% (%.2e/s) | %.1fx (%.1f / %.1f ms) | %.1fx | %.0f %% | "
                "%.0f %% (%.1f GB/s) | %.1f |\n",
                shape.name.c_str(), shape.measuredEpochs, all.newborns / shape.measuredEpochs,
                static_cast<unsigned long long>(all.cachedPasses), 100.0 * all.hitRate,
                static_cast<unsigned long long>(all.incomplete), all.cacheMiB, all.budgetMiB,
                100.0 * rate1 / peak1, rate1, 100.0 * rateAll / peak1, rateAll, epoch1 / epochAll,
                1e3 * epoch1 / shape.measuredEpochs, 1e3 * epochAll / shape.measuredEpochs,
                one.scoringSeconds / all.scoringSeconds, 100.0 * all.stepSeconds / epochAll,
                100.0 * all.rowBytes / all.scoringSeconds / readAll, all.rowBytes / all.scoringSeconds / 1e9,
                loadAverage());
    std::fflush(stdout);
    profiles.push_back({shape.name, shape.measuredEpochs, one, all});
  }
  // Where an epoch's time goes, one thread against all: the phase whose ratio
  // stays low is what holds the scaling back. "Rest of the pass" is the
  // scoring pass outside its three phases (seating, the newborns' weights, the
  // best and the means), all on the calling thread.
  std::printf("\nms per epoch, one thread / %d threads (ratio):\n\n", threads);
  std::printf("| shape | cache plan (calling thread) | new first-layer neurons | outputs and tallies | rest of the pass | epoch step | whole epoch |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Profiled& p : profiles) {
    auto rest = [](const EpochFigures& f) {
      return f.scoringSeconds - f.planSeconds - f.pendingSeconds - f.outputSeconds;
    };
    auto cell = [&](double one, double all) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3f / %.3f (%.1fx)", 1e3 * one / p.epochs, 1e3 * all / p.epochs,
                    all > 0.0 ? one / all : 0.0);
      return std::string(text);
    };
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", p.name.c_str(),
                cell(p.one.planSeconds, p.all.planSeconds).c_str(),
                cell(p.one.pendingSeconds, p.all.pendingSeconds).c_str(),
                cell(p.one.outputSeconds, p.all.outputSeconds).c_str(), cell(rest(p.one), rest(p.all)).c_str(),
                cell(p.one.stepSeconds, p.all.stepSeconds).c_str(),
                cell(p.one.scoringSeconds + p.one.stepSeconds, p.all.scoringSeconds + p.all.stepSeconds).c_str());
  }
  return 0;
}
