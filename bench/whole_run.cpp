// Whole training runs, the fast path against the plain one-Sample-at-a-time
// reading of the same rules, side by side in one run: the example data, a
// 600 x 30 set (30-10-1), 10,000 and 100,000 Samples of 60 values (60-20-1);
// then a table of other shapes (a wide layer on few and on many Samples, a deep
// network, thousands of inputs, a tiny network over thousands of epochs,
// populations of thousands and of 100,000, a mutation on every child, two
// hidden layers), where the fast path also runs with the neuron cache off and
// with it on every pass, to show where its own choice falls. Each run is a
// child process under a frozen clock; every path must print and write exactly
// what the plain one does, and the bench says so. Printed per case: wall time,
// ratio, peak memory, and the neuron cache's hit rate and memory, and whether
// the case meets its targets: the whole runs their own speed (12, 60, 250 and
// 350 times the plain path) and the two large ones their memory (110 and 600
// MiB), every other shape 4 times the plain path within 1.5 times its memory
// plus 64 MiB; then the memory of a 200-epoch run of the largest set, epoch by
// epoch.
//
//   whole_run [--quick] [--shapes] [--data DIR]
//     --quick: the two small cases only
//     --shapes: the table of shapes only
//     --only TEXT: the cases whose name holds TEXT only
//     --fast-only: the fast paths only (to compare the cache's choices)
//     --runs N: every path N times in turn, printing the fastest of each and
//               the slowest fast run (for the spread on a shared machine)
//     --data DIR: make the data sets in DIR and leave them there (to run the
//                 command line on them); by default a scratch folder, removed
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "text/console_text.h"
#include "data/class_list.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "training/orchestration.h"
#include "training/training_run.h"

namespace {

namespace fs = std::filesystem;

const uint32_t frozenSeconds = 1767225600;  // 2026-01-01 00:00:00 UTC

struct Case {
  std::string name;
  std::string folder;  // holds net.nn and the lists
  int32_t epochs;
  int32_t normalization;
  int32_t mutationChance;
  float errorTolerance;
  int32_t population = 50;
  // The speed asked of the fast path (times the plain one) and the most memory
  // it may take: 0 MiB means 1.5 times the plain path's peak plus 64 MiB.
  double target = 4.0;
  double limitMiB = 0.0;
};

// How a child scores: the plain path, or the fast one with the cache as it
// decides, off, or on every pass.
enum class Path { plain, fast, noCache, alwaysCache };

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// Two classes of noisy vectors, class 1 with a pattern over the components,
// each class in one binary sample file; validation and test lists of their own
// (an empty list would be carved out of the training set).
void makeSet(const fs::path& folder, size_t perClass, size_t validationPerClass, int32_t length,
             const std::vector<int32_t>& sizes, uint32_t seed) {
  fs::create_directories(folder / "data");
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto vectors = [&](const std::string& name, size_t count, int32_t label) {
    std::vector<float> values;
    for (size_t i = 0; i < count; ++i) {
      for (int32_t k = 0; k < length; ++k) {
        const float signal = label == 1 ? 0.6f * static_cast<float>((k % 5) - 2) : 0.0f;
        values.push_back(signal + noise(rng));
      }
    }
    writeFile(folder / "data" / (name + ".f32"),
              std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    writeFile(folder / "data" / (name + ".hea"), std::to_string(count) + " " + std::to_string(length) + "\n");
  };
  vectors("class1", perClass, 1);
  vectors("class2", perClass, 2);
  vectors("validation1", validationPerClass, 1);
  vectors("validation2", validationPerClass, 2);
  vectors("test1", validationPerClass, 1);
  vectors("test2", validationPerClass, 2);
  writeFile(folder / "class1.txt", "data/class1.f32\n");
  writeFile(folder / "class2.txt", "data/class2.f32\n");
  writeFile(folder / "validation.txt", "data/validation1.f32 1\ndata/validation2.f32 2\n");
  writeFile(folder / "test.txt", "data/test1.f32 1\ndata/test2.f32 2\n");
  std::string net = std::to_string(sizes.size()) + "\n";
  for (int32_t n : sizes) net += std::to_string(n) + " ";
  writeFile(folder / "net.nn", net + "\n");
}

// Runs make in a child process, so that this process stays small: every case
// runs in a child of it, and a child's peak memory counts what it shares of
// its parent's.
template <class Make>
void inChild(const Make& make) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    make();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

struct Outcome {
  double seconds = 0;
  long peakKiB = 0;
  double hitRate = 0;
  double cacheMiB = 0;
  std::string console;
  std::string files;  // every written file, in order
  bool ok = false;
};

// Reads what a child wrote into its result file: a line of figures, then the text.
struct ChildReport {
  double seconds;
  long peakKiB;
  double hitRate;
  double cacheMiB;
};

// One training run in a child process, in a scratch copy of the case's folder.
Outcome runCase(const Case& c, Path path, std::vector<long>* rssByEpoch = nullptr) {
  Outcome outcome;
  std::string pattern = (fs::temp_directory_path() / "vostek_whole_run_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return outcome;
  const fs::path dir = pattern;
  for (const char* name : {"net.nn", "class1.txt", "class2.txt", "validation.txt", "test.txt"}) {
    fs::copy_file(fs::path(c.folder) / name, dir / name);
  }
  fs::create_directory_symlink(fs::absolute(fs::path(c.folder) / "data"), dir / "data");
  const fs::path report = dir / "report.bin";

  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    fs::current_path(dir);
    std::string console;
    std::vector<long> rss;
    TrainingObserver observer;
    observer.event = [&](const TrainingEvent& event) {
      console += trainingEventText(event);
      if (rssByEpoch != nullptr && std::holds_alternative<EpochScored>(event)) {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        rss.push_back(resident * (::sysconf(_SC_PAGESIZE) / 1024));
      }
    };
    observer.stopRequested = [] { return false; };
    const auto start = std::chrono::steady_clock::now();
    TrainingRequest request;
    request.firstSeed = frozenSeconds;
    request.seedClock = [] { return frozenSeconds; };
    request.ticks = [] { return int64_t{0}; };
    request.plainScoring = path == Path::plain;
    request.scoring.neuronCache = path != Path::noCache;
    if (path == Path::alwaysCache) request.scoring.cacheUse = NeuronCacheUse::always;
    request.settings.populationSize = c.population;
    request.settings.epochs = c.epochs;
    request.settings.mutationChance = c.mutationChance;
    request.settings.normalization = c.normalization;
    request.settings.errorTolerance = c.errorTolerance;
    const ListSource source{"class1.txt", "class2.txt", "validation.txt", "test.txt", "net.nn"};
    TrainingRun run(request);  // watched afterwards: its neuron cache
    const Result<TrainingResult> result = runTrainingSteps(run, source, FilesSink{"net.nn"}, observer);
    const bool ok = result && result->saved;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const NeuronCache& cache = run.scorer.batch.cache;
    const ChildReport figures{
        seconds, usage.ru_maxrss,
        cache.lookups > 0 ? 100.0 * static_cast<double>(cache.hits) / static_cast<double>(cache.lookups) : 0.0,
        static_cast<double>(cache.peakBytes) / (1 << 20)};
    std::ofstream out(report, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&figures), sizeof figures);
    const size_t epochs = rss.size();
    out.write(reinterpret_cast<const char*>(&epochs), sizeof epochs);
    out.write(reinterpret_cast<const char*>(rss.data()), static_cast<std::streamsize>(epochs * sizeof(long)));
    out << console;
    out.close();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string bytes = readFile(report);
  if (bytes.size() >= sizeof(ChildReport) + sizeof(size_t)) {
    ChildReport figures;
    std::memcpy(&figures, bytes.data(), sizeof figures);
    size_t epochs = 0;
    std::memcpy(&epochs, bytes.data() + sizeof figures, sizeof epochs);
    const size_t rssAt = sizeof figures + sizeof epochs;
    if (rssByEpoch != nullptr) {
      rssByEpoch->resize(epochs);
      std::memcpy(rssByEpoch->data(), bytes.data() + rssAt, epochs * sizeof(long));
    }
    outcome.seconds = figures.seconds;
    outcome.peakKiB = figures.peakKiB;
    outcome.hitRate = figures.hitRate;
    outcome.cacheMiB = figures.cacheMiB;
    outcome.console = bytes.substr(rssAt + epochs * sizeof(long));
  }
  for (const char* name : {"net.nn", "maxacur.nn", "macurtrace.txt", "dbgsets.txt"}) {
    outcome.files += std::string(name) + ":\n" + readFile(dir / name);
  }
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return outcome;
}

}  // namespace

bool fastOnly = false;  // --fast-only: the plain path is left out (no ratio, no check)

void printHeader(const char* first) {
  std::printf("\n%-44s %9s %9s %7s %9s %9s %9s %9s %9s %6s %9s  %s  %s\n", first, "plain s", "fast s", "ratio", "no cache",
              "cache on", "plain MiB", "fast MiB", "limit MiB", "hit %", "cache MiB", "same output",
              "target: speed, memory");
}

// Runs one case on every path and prints its row: plain, then the fast path
// with the cache off, on every pass, and as it decides. Returns whether every
// path printed and wrote what the plain one did.
int runs = 1;  // --runs N: every path N times in turn, the fastest of each kept

// Keeps in best the faster of best and next (the first run when best has none).
void keepFaster(Outcome& best, Outcome next, bool& same) {
  same = same && next.ok;
  if (best.console.empty() && best.files.empty()) {
    best = std::move(next);
    return;
  }
  same = same && next.console == best.console && next.files == best.files;
  if (next.seconds < best.seconds) best.seconds = next.seconds;
}

bool measureCase(const Case& c) {
  Outcome plain, off, on, fast;
  bool same = true;
  double slowestFast = 0;
  for (int round = 0; round < runs; ++round) {
    if (!fastOnly) keepFaster(plain, runCase(c, Path::plain), same);
    keepFaster(off, runCase(c, Path::noCache), same);
    keepFaster(on, runCase(c, Path::alwaysCache), same);
    Outcome next = runCase(c, Path::fast);
    slowestFast = std::max(slowestFast, next.seconds);
    keepFaster(fast, std::move(next), same);
  }
  for (const Outcome* other : {&fast, &off, &on}) {
    const Outcome& reference = fastOnly ? fast : plain;
    same = same && other->ok && other->console == reference.console && other->files == reference.files;
  }
  const double plainMiB = static_cast<double>(plain.peakKiB) / 1024;
  const double fastMiB = static_cast<double>(fast.peakKiB) / 1024;
  const double limit = c.limitMiB > 0.0 ? c.limitMiB : 1.5 * plainMiB + 64;
  const double ratio = plain.seconds / fast.seconds;
  std::printf("%-44s %9.3f %9.3f %6.1fx %9.3f %9.3f %9.1f %9.1f %9.1f %6.2f %9.1f  %-11s", c.name.c_str(), plain.seconds,
              fast.seconds, ratio, off.seconds, on.seconds, plainMiB, fastMiB, limit, fast.hitRate, fast.cacheMiB,
              same ? "yes" : "NO");
  if (!fastOnly) {
    std::printf("  %.0fx %s, %s", c.target, ratio >= c.target ? "met" : "MISSED", fastMiB <= limit ? "met" : "MISSED");
  }
  if (runs > 1) std::printf("  (fastest of %d; fast up to %.3f s)", runs, slowestFast);
  std::printf("\n");
  std::fflush(stdout);
  return same;
}

// Runs the table of other shapes: each against the plain path, and the fast
// path with its cache off and on every pass as well. Returns whether every
// path printed and wrote what the plain one did.
bool runShapes(const fs::path& data, const fs::path& examples, const std::string& only, bool keepData) {
  struct Shape {
    std::string name;
    std::string set;  // folder under data, or "" for the example data
    size_t perClass;
    int32_t length;
    std::vector<int32_t> sizes;
    int32_t epochs;
    int32_t mutationChance;
    int32_t population;
  };
  const std::vector<Shape> shapes = {
      {"2-100000-1, 8 Samples, 3 epochs", "wide8", 4, 2, {2, 100000, 1}, 3, 1000, 50},
      {"60-2000-1, 1,000 Samples, 10 epochs", "wide1000", 500, 60, {60, 2000, 1}, 10, 1000, 50},
      {"30-16-16-16-16-16-1, 1,000 Samples, 50 ep.", "deep", 500, 30, {30, 16, 16, 16, 16, 16, 1}, 50, 1000, 50},
      {"2000-10-1, 500 Samples, 10 epochs", "inputs", 250, 2000, {2000, 10, 1}, 10, 1000, 50},
      {"4-3-1, 100 Samples, 5000 epochs", "tiny", 50, 4, {4, 3, 1}, 5000, 1000, 50},
      {"60-20-1, 1,000 Samples, pop. 1000, 15 ep.", "pop1000", 500, 60, {60, 20, 1}, 15, 1000, 1000},
      {"example data, 24-6-1, pop. 100,000, 3 ep.", "", 0, 0, {}, 3, 50, 100000},
      {"30-10-1, 600 Samples, mutate all, 300 ep.", "mutate", 300, 30, {30, 10, 1}, 300, 1, 50},
      {"60-20-10-1, 2,000 Samples, 40 epochs", "two", 1000, 60, {60, 20, 10, 1}, 40, 1000, 50},
  };
  printHeader("shape");
  bool allSame = true;
  for (const Shape& shape : shapes) {
    if (shape.name.find(only) == std::string::npos) continue;
    std::string folder = examples.string();
    if (!shape.set.empty()) {
      folder = (data / shape.set).string();
      const size_t checkPerClass = std::max<size_t>(2, shape.perClass / 5);
      inChild([&] {
        makeSet(folder, shape.perClass, checkPerClass, shape.length, shape.sizes,
                static_cast<uint32_t>(shape.perClass * 31 + shape.sizes.size()));
      });
    }
    const Case c{shape.name,           folder, shape.epochs,    shape.set.empty() ? 1 : 2,
                 shape.mutationChance, 0.0f,   shape.population, 4.0};
    allSame = measureCase(c) && allSame;
    std::error_code ignored;
    if (!shape.set.empty() && !keepData) fs::remove_all(folder, ignored);
  }
  return allSame;
}

int main(int argc, char** argv) {
  bool quick = false;
  bool shapesOnly = false;
  std::string only;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--shapes") == 0) shapesOnly = true;
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--fast-only") == 0) fastOnly = true;
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) keep = argv[++i];
  }
  std::string pattern = (fs::temp_directory_path() / "vostek_whole_run_data_XXXXXX").string();
  if (keep.empty() && ::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path data = keep.empty() ? fs::path(pattern) : fs::absolute(keep);
  const fs::path examples = fs::path(VOSTEK_SOURCE_DIR) / "examples";

  if (shapesOnly) {
    const bool same = runShapes(data, examples, only, !keep.empty());
    std::error_code ignored;
    if (keep.empty()) fs::remove_all(data, ignored);
    std::printf("\n%s\n", same ? "every fast run printed and wrote exactly what its plain run did"
                               : "OUTPUT DIFFERS between the fast and the plain path");
    return same ? 0 : 1;
  }
  std::printf("making the data sets...\n");
  inChild([&] {
    makeSet(data / "600", 300, 60, 30, {30, 10, 1}, 600);
    if (!quick) {
      makeSet(data / "10k", 5000, 500, 60, {60, 20, 1}, 10000);
      makeSet(data / "100k", 50000, 2000, 60, {60, 20, 1}, 100000);
    }
  });
  std::vector<Case> cases = {
      {"example data, 24-6-1, 300 epochs", examples.string(), 300, 1, 50, 0.0f, 50, 12.0},
      {"600 x 30, 30-10-1, 1000 epochs, z-score", (data / "600").string(), 1000, 2, 1000, 0.0f, 50, 60.0},
  };
  if (!quick) {
    cases.push_back({"10,000 x 60, 60-20-1, 40 epochs", (data / "10k").string(), 40, 2, 1000, 0.0f, 50, 250.0, 110.0});
    cases.push_back(
        {"100,000 x 60, 60-20-1, 40 epochs", (data / "100k").string(), 40, 2, 1000, 0.0f, 50, 350.0, 600.0});
  }

  printHeader("run");
  bool allSame = true;
  for (const Case& c : cases) {
    if (c.name.find(only) == std::string::npos) continue;
    allSame = measureCase(c) && allSame;
  }

  if (!quick) allSame = runShapes(data, examples, only, !keep.empty()) && allSame;

  if (!quick && only.empty()) {
    const Case longRun{"100,000 x 60, 60-20-1, 200 epochs", (data / "100k").string(), 200, 2, 1000, 0.0f};
    std::vector<long> rss;
    const Outcome fast = runCase(longRun, Path::fast, &rss);
    std::printf("\n%s, fast path: %.1f s, peak %.1f MiB, cache %.1f MiB, hit rate %.2f %%\n", longRun.name.c_str(),
                fast.seconds, static_cast<double>(fast.peakKiB) / 1024, fast.cacheMiB, fast.hitRate);
    std::printf("resident memory (MiB) after epoch:");
    for (size_t e :
         {size_t{1}, size_t{2}, size_t{5}, size_t{10}, size_t{25}, size_t{50}, size_t{100}, size_t{150}, size_t{200}}) {
      if (e <= rss.size()) std::printf("  %zu: %.1f", e, static_cast<double>(rss[e - 1]) / 1024);
    }
    std::printf("\n");
  }
  std::error_code ignored;
  if (keep.empty()) fs::remove_all(data, ignored);
  std::printf("\n%s\n", allSame ? "every fast run printed and wrote exactly what its plain run did"
                                : "OUTPUT DIFFERS between the fast and the plain path");
  return allSame ? 0 : 1;
}
