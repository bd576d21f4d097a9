// The layer kernels alone, on one core: the dense kernel of every instruction
// set this CPU runs on 60->20, 256->64 and the layers of 256-64-16-1 (one block,
// rows held in the first-level cache) and the long kernel of a cached 20-1, the sigmoid per kernel, and the CPU's peak
// of separate multiplies and adds for each register width, measured with
// independent chains of a multiply and an add, so that each kernel's share of
// its width's peak can be printed. The run ends with the figures side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "machine_limits.h"
#include "kernels/kernels.h"
#include "platform/aligned_buffer.h"

namespace {

// Registers timed runs for each set of layer kernels the CPU offers, lets Google Benchmark drive
// them, and prints a table comparing the figures. Registration and summary are tied only by run
// names such as "Dense/avx2/60-20": a reporter files each finished run's counters and seconds
// under its name, and the summary looks them up again by building the same strings. A name changed
// on one side alone makes its figure drop out of the table. Runs must therefore be registered
// first, then executed with that reporter, then summarized.
constexpr SimdLevel levels[] = {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512};

struct Layer {
  int32_t inputs;
  int32_t neurons;
};

// The dense cases: two single layers and the three layers of 256-64-16-1 in turn.
struct DenseCase {
  // Both the row label in the summary and the last part of the run's name, so it must be unique
  // among the cases.
  std::string name;
  std::vector<Layer> layers;
};

// In a case of several layers, each layer's inputs must equal the neurons of the one before,
// because it reads exactly those output rows: 256-64 writes 64 rows and 64-16 reads 64.
const std::vector<DenseCase> denseCases = {
    {"60-20", {{60, 20}}},
    {"256-64", {{256, 64}}},
    {"64-16", {{64, 16}}},
    {"16-1", {{16, 1}}},
    {"256-64-16-1", {{256, 64}, {64, 16}, {16, 1}}},
};

// ---- Peak: independent chains of separate multiplies and adds (machine_limits.h) --

#if defined(__x86_64__)

void Peak(benchmark::State& state, SimdLevel level) {
  constexpr size_t iterations = 1 << 16;
  double pairs = 0;
  for (auto _ : state) {
    // The chains report how many pairs they performed, so the rate follows the work done at that
    // register width rather than a figure assumed here.
    pairs += machine_limits::runChains(level, iterations);
  }
  state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
}
#endif

// ---- Dense kernels ------------------------------------------------------------

struct DenseData {
  std::vector<FloatBuffer> rows;  // per layer: (inputs + neurons) rows of blockSamples
  std::vector<std::vector<float>> weights;
  // Pointers into rows, one per input or output. Moving a DenseData keeps them valid, but resizing
  // a row buffer after makeDense would leave them dangling.
  std::vector<std::vector<const float*>> in;
  std::vector<std::vector<float*>> out;
};

// Inputs and outputs of every layer in their own rows; layer l + 1 reads what layer l wrote.
DenseData makeDense(const DenseCase& c) {
  // The fixed seed gives every kernel the same inputs and weights for a case, so differences in
  // rate come from the kernels.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  DenseData d;
  const size_t layers = c.layers.size();
  // One buffer more than there are layers: rows[0] holds the case's inputs and rows[l + 1] the
  // outputs of layer l. For 256-64-16-1 that is four buffers of 256, 64, 16 and 1 rows.
  d.rows.resize(layers + 1);
  d.rows[0].resize(static_cast<size_t>(c.layers[0].inputs) * blockSamples);
  for (float& v : d.rows[0]) v = unit(rng);
  d.weights.resize(layers);
  d.in.resize(layers);
  d.out.resize(layers);
  for (size_t l = 0; l < layers; ++l) {
    const Layer& layer = c.layers[l];
    d.rows[l + 1].assign(static_cast<size_t>(layer.neurons) * blockSamples, 0.0f);
    // Each neuron has one weight per input plus a bias: 60-20 takes 20 * 61 = 1220 floats.
    d.weights[l].resize(static_cast<size_t>(layer.neurons) * static_cast<size_t>(layer.inputs + 1));
    for (float& w : d.weights[l]) w = unit(rng) * 0.2f;
    for (int32_t k = 0; k < layer.inputs; ++k)
      d.in[l].push_back(d.rows[l].data() + static_cast<size_t>(k) * blockSamples);
    for (int32_t j = 0; j < layer.neurons; ++j)
      d.out[l].push_back(d.rows[l + 1].data() + static_cast<size_t>(j) * blockSamples);
  }
  return d;
}

// Multiply-adds of one pass over the case, with the bias left out. 256-64-16-1 counts 16384 + 1024
// + 16 = 17424 per Sample, times blockSamples.
double pairsOf(const DenseCase& c) {
  double pairs = 0;
  for (const Layer& layer : c.layers) pairs += static_cast<double>(layer.inputs) * layer.neurons * blockSamples;
  return pairs;
}

void Dense(benchmark::State& state, const BatchKernels* kernels, size_t caseIndex) {
  const DenseCase& c = denseCases[caseIndex];
  DenseData d = makeDense(c);
  for (auto _ : state) {
    // The layers run in order within one iteration, so the multi-layer case also pays for reading
    // rows that the previous layer has just written.
    for (size_t l = 0; l < c.layers.size(); ++l) {
      kernels->dense(d.in[l].data(), c.layers[l].inputs, d.weights[l].data(), c.layers[l].neurons, d.out[l].data());
    }
    // Makes the compiler treat the output rows as observed, so the stores of each pass can't be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.counters["pairs/s"] =
      benchmark::Counter(pairsOf(c) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The output neuron of 60-20-1 over a task's 512 Samples when its 20 inputs come
// from the neuron cache: the long kernel, its rows held in the cache.
constexpr size_t longSamples = 16 * blockSamples;
constexpr int32_t longInputs = 20;

void DenseLong(benchmark::State& state, const BatchKernels* kernels) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  FloatBuffer rows(static_cast<size_t>(longInputs) * longSamples), out(longSamples);
  for (float& v : rows) v = unit(rng);
  std::vector<float> weights(static_cast<size_t>(longInputs) + 1);
  for (float& w : weights) w = unit(rng) * 0.2f;
  std::vector<const float*> in;
  // Input rows lie longSamples apart here, not blockSamples, since the long kernel covers the
  // whole length in one call.
  for (int32_t k = 0; k < longInputs; ++k) in.push_back(rows.data() + static_cast<size_t>(k) * longSamples);
  for (auto _ : state) {
    kernels->denseLong(in.data(), longInputs, weights.data(), out.data(), longSamples);
    benchmark::ClobberMemory();
  }
  state.counters["pairs/s"] = benchmark::Counter(
      static_cast<double>(longInputs) * longSamples * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- Sigmoid ------------------------------------------------------------------

// Sums of ordinary size: normal with deviation 4, so nearly every lane needs
// the exponential and a few saturate.
constexpr size_t sigmoidValues = 64 * blockSamples;

FloatBuffer sigmoidInputs() {
  std::mt19937 rng(11);
  std::normal_distribution<float> sums(0.0f, 4.0f);
  FloatBuffer values(sigmoidValues);
  for (float& v : values) v = sums(rng);
  return values;
}

// kernels nullptr: the copy alone, which every sigmoid run also pays.
void Sigmoid(benchmark::State& state, const BatchKernels* kernels) {
  const FloatBuffer source = sigmoidInputs();
  FloatBuffer values(sigmoidValues);
  double handedBack = 0;
  for (auto _ : state) {
    // The sigmoid overwrites its values in place, so each iteration needs the original sums again.
    // This copy falls inside the timed loop; the run without kernels measures it alone so that the
    // summary can subtract it.
    std::memcpy(values.data(), source.data(), sigmoidValues * sizeof(float));
    // The kernel returns a count of values, which the counter below turns into a percentage of all
    // values processed; the copy-only run leaves it at 0.
    if (kernels != nullptr) handedBack += static_cast<double>(kernels->sigmoid(values.data(), sigmoidValues));
    benchmark::ClobberMemory();
  }
  const double n = static_cast<double>(state.iterations()) * sigmoidValues;
  state.counters["values/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["handback%"] = 100.0 * handedBack / n;
}

// ---- Registration and the summary ---------------------------------------------

std::vector<const BatchKernels*> available() {
  std::vector<const BatchKernels*> kernels;
  for (SimdLevel level : levels) {
    if (const BatchKernels* k = kernelsFor(level)) {
      kernels.push_back(k);
    } else {
      std::printf("%s kernels: not on this CPU, skipped\n", simdLevelName(level));
    }
  }
  return kernels;
}

void registerAll() {
  for (const BatchKernels* k : available()) {
    const std::string name = k->name;
#if defined(__x86_64__)
    // The portable kernels get no peak run, so their rates appear in the summary without a share.
    if (k->level != SimdLevel::portable) {
      benchmark::RegisterBenchmark(("Peak/" + name).c_str(), Peak, k->level);
    }
#endif
    for (size_t c = 0; c < denseCases.size(); ++c) {
      benchmark::RegisterBenchmark(("Dense/" + name + "/" + denseCases[c].name).c_str(), Dense, k, c);
    }
    benchmark::RegisterBenchmark(("Dense/" + name + "/20-1 long").c_str(), DenseLong, k);
    benchmark::RegisterBenchmark(("Sigmoid/" + name).c_str(), Sigmoid, k);
  }
  benchmark::RegisterBenchmark("Sigmoid/copy", Sigmoid, nullptr);
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> runs;
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports) {
      // Aggregates such as means over repetitions are skipped, so only measured runs are stored;
      // with repetitions the last one stays.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      for (const auto& c : r.counters) runs[r.run_name.function_name][c.first] = c.second.value;
      // The adjusted time is per iteration in the run's own unit; dividing by units per second
      // gives seconds: 500 ns / 1e9 = 5e-7 s.
      seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // Returns 0 for a run or counter that was never recorded, for example one excluded by a
  // benchmark filter; the table prints such a rate as "-".
  double value(const std::string& name, const char* counter) const {
    auto it = runs.find(name);
    if (it == runs.end()) return 0;
    auto c = it->second.find(counter);
    return c == it->second.end() ? 0 : c->second;
  }
};

void printSummary(const SummaryReporter& r, const std::vector<const BatchKernels*>& kernels) {
  std::printf("\nDense kernels, one core, one block of %zu Samples in cache: multiply-add pairs per second\n",
              blockSamples);
  std::printf("(in brackets: share of the peak of that register width)\n");
  std::printf("%-14s", "layer");
  for (const BatchKernels* k : kernels) std::printf(" %19s", k->name);
  std::printf(" %14s %14s\n", "avx512/avx2", "avx2/sse2");
  auto row = [&](const std::string& label, auto rateOf, bool share) {
    std::printf("%-14s", label.c_str());
    for (const BatchKernels* k : kernels) {
      const double rate = rateOf(k);
      const double peak = r.value(std::string("Peak/") + k->name, "pairs/s");
      if (rate <= 0) {
        std::printf(" %19s", "-");
      } else if (share && peak > 0) {
        std::printf(" %11.3e (%4.0f%%)", rate, 100.0 * rate / peak);
      } else {
        std::printf(" %11.3e        ", rate);
      }
    }
    // kernelsFor gives null for a level this CPU lacks, so every rateOf passed in must accept null
    // and return 0, which turns the ratio into "-".
    const double a512 = rateOf(kernelsFor(SimdLevel::avx512));
    const double a2 = rateOf(kernelsFor(SimdLevel::avx2));
    const double s2 = rateOf(kernelsFor(SimdLevel::sse2));
    if (a512 > 0 && a2 > 0)
      std::printf(" %13.2fx", a512 / a2);
    else
      std::printf(" %14s", "-");
    if (a2 > 0 && s2 > 0)
      std::printf(" %13.2fx", a2 / s2);
    else
      std::printf(" %14s", "-");
    std::printf("\n");
  };
  std::vector<std::string> names;
  for (const DenseCase& c : denseCases) names.push_back(c.name);
  names.push_back("20-1 long");
  for (const std::string& name : names) {
    row(
        name,
        [&](const BatchKernels* k) {
          return k == nullptr ? 0.0 : r.value("Dense/" + std::string(k->name) + "/" + name, "pairs/s");
        },
        true);
  }
  row(
      "peak",
      [&](const BatchKernels* k) { return k == nullptr ? 0.0 : r.value("Peak/" + std::string(k->name), "pairs/s"); },
      false);

  const double copy = r.seconds.count("Sigmoid/copy") ? r.seconds.at("Sigmoid/copy") : 0.0;
  std::printf("\nSigmoid, one core, %zu sums of deviation 4 (the copy that refills them, %.1f ns, taken off)\n",
              sigmoidValues, copy * 1e9);
  std::printf("%-14s %14s %14s %14s\n", "kernel", "ns per value", "x portable", "handed back");
  // With a copy of 200 ns, portable at 8200 ns and another kernel at 2200 ns, the net times are
  // 8000 and 2000 ns, so that kernel prints 4.00x.
  const double portable = r.seconds.count("Sigmoid/portable") ? r.seconds.at("Sigmoid/portable") - copy : 0.0;
  for (const BatchKernels* k : kernels) {
    const std::string name = std::string("Sigmoid/") + k->name;
    if (!r.seconds.count(name)) continue;
    const double net = r.seconds.at(name) - copy;
    std::printf("%-14s %14.3f %13.2fx %13.3f%%\n", k->name, net * 1e9 / sigmoidValues, net > 0 ? portable / net : 0.0,
                r.value(name, "handback%"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<const BatchKernels*> kernels;
  // Collects the kernels again without available(), which would print its skip messages a second
  // time.
  for (SimdLevel level : levels) {
    if (const BatchKernels* k = kernelsFor(level)) kernels.push_back(k);
  }
  printSummary(reporter, kernels);
  benchmark::Shutdown();
  return 0;
}
