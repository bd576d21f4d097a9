// Training cost: (new Organisms per epoch) x (training Samples) x (weights per
// forward pass). Measures the plain one-Sample-at-a-time path and the block path
// side by side on 30-10-1, 60-20-1 and 256-64-16-1 over 10,000 Samples, and
// prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/fitness.h"
#include "net/propagate.h"
#include "platform/random.h"
#include "platform/worker_pool.h"
#include "scoring/batch_scoring.h"
#include "scoring/block_pass.h"
#include "training/organism_weights.h"
#include "training/population_scorer.h"

#if defined(VOSTEK_BENCH_FANN)
#include <floatfann.h>
#endif

namespace {

// An even number, so the alternating labels in dataFor give 5,000 Samples to each class.
constexpr size_t sampleCount = 10000;
constexpr size_t scoredOrganisms = 48;  // newborns of one scoring benchmark
// The labels in printSummary say "after 200" as plain text, so a change here needs one there too.
constexpr int warmEpochs = 200;
// A fixed count makes the block-path variants of Epoch, with and without cache, run the same
// number of epochs from the same start.
constexpr int measuredEpochs = 10;

// The index into this list is the key for dataFor, warmPopulation and the benchmark names, and
// registerAll treats index 2 specially. Each shape must end in 1, since ForwardPlain gives
// propagate room for a single output.
const std::vector<std::vector<int32_t>> shapes = {{30, 10, 1}, {60, 20, 1}, {256, 64, 16, 1}};

std::string shapeName(size_t s) {
  std::string name;
  // Puts a dash before each number except the first, giving "30-10-1". Registration and
  // printSummary both use this text, which is how results are found again.
  for (int32_t n : shapes[s]) name += (name.empty() ? "" : "-") + std::to_string(n);
  return name;
}

// A two-class set of 10,000 noisy vectors and a network of the shape with
// sigmoid layers and min-max-like input coefficients.
struct BenchData {
  // Shared by the benchmarks of a shape and changed by the plain paths, where applyOrganism sets
  // its weights. The forward benchmarks therefore run on the weights applied last.
  Network network;
  // Owns the values that the Samples point to, so it must neither change size nor go away while
  // they are in use.
  std::vector<std::vector<float>> vectors;
  // Owns the Samples; set.entries holds plain pointers to them.
  std::vector<std::unique_ptr<Sample>> samples;
  DataSet set;
  // The set's inputs arranged by block and input row, read by the block-path benchmarks through
  // inputRow.
  InputBlock inputs;
  std::vector<float> work;
  std::vector<std::unique_ptr<Organism>> organisms;  // random, for the scoring benchmarks
};

// Builds a shape's data on first use and hands out the same object afterwards, so benchmarks of
// one shape share it and a filtered run builds only the shapes it needs. Callers fetch it before
// their timed loop.
BenchData& dataFor(size_t s) {
  static std::map<size_t, std::unique_ptr<BenchData>> built;
  std::unique_ptr<BenchData>& slot = built[s];
  if (slot) return *slot;
  slot = std::make_unique<BenchData>();
  BenchData& d = *slot;
  const std::vector<int32_t>& sizes = shapes[s];
  // A seed per shape, s + 1, makes the data the same in each run of the program.
  std::mt19937 rng(static_cast<uint32_t>(s + 1));
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int32_t n : sizes) d.network.layers.push_back(makeLayer(n));
  std::vector<float> shifts(static_cast<size_t>(sizes[0]), 0.0f), scales(static_cast<size_t>(sizes[0]), 0.25f);
  // Needs the layers pushed above. The shift of 0 and scale of 0.25 per input are the coefficients
  // handed to the input layer.
  connectLayers(d.network, shifts.data(), scales.data(), 0, 1);
  d.network.status = networkComplete;
  d.set.labels = {1, 2};
  d.set.classIndex.resize(2);
  // Sized once, before pointers into the inner vectors are taken.
  d.vectors.resize(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) {
    // Even i gives label 1 and odd i label 2, so the classes alternate through the set.
    const int32_t label = static_cast<int32_t>(1 + i % 2);
    for (int32_t k = 0; k < sizes[0]; ++k) {
      // For label 1 the offset repeats over five inputs as -1.6, -0.8, 0, 0.8, 1.6; label 2 has
      // none. The classes thus differ in four of five inputs, under noise of deviation 1.
      const float signal = label == 1 ? 0.8f * static_cast<float>((k % 5) - 2) : 0.0f;
      d.vectors[i].push_back(signal + noise(rng));
    }
    auto sample = std::make_unique<Sample>();
    // Taken only after the inner vector is full, because push_back may move its values.
    sample->data = d.vectors[i].data();
    sample->length = sizes[0];
    sample->label = label;
    // Labels start at 1 and classIndex at 0, hence label - 1; the value stored is the Sample's
    // place in set.entries.
    d.set.classIndex[static_cast<size_t>(label - 1)].push_back(static_cast<int32_t>(i));
    // The plain pointer stays good after the move below, which hands over ownership but leaves the
    // Sample where it is.
    d.set.entries.push_back(sample.get());
    d.samples.push_back(std::move(sample));
  }
  // Comes after the set is filled and the network connected, since it takes its input from both.
  buildInputBlock(d.inputs, d.network, d.set, fastestKernels(), nullptr);
  d.work.assign(propagateWorkSize(d.network), 0.0f);
  Random random{12345};
  for (size_t o = 0; o < scoredOrganisms; ++o) {
    d.organisms.push_back(std::make_unique<Organism>(
        createOrganism(random, static_cast<int32_t>(d.network.layers.size()), sizes.data())));
  }
  // Puts an Organism's weights into the network, so the forward benchmarks do not depend on a
  // scoring benchmark having run first.
  applyOrganism(d.network, *d.organisms.front());
  return d;
}

// Weights used in one forward pass, the factor that turns samples/s into madd/s.
double weightsOf(const BenchData& d) { return static_cast<double>(d.network.weights.size()); }

// Scores the Organisms (the kept ones' first layers stay cached) as a training
// run does: each Organism's weights, then the scorer over the weight rows.
void scoreOrganisms(BatchScorer& scorer, const BenchData& d, const std::vector<Organism*>& scored,
                    const std::vector<Organism*>& kept = {}) {
  // Writes one weight row per Organism into storage and returns pointers to the rows. When storage
  // grows, its inner vectors are moved and keep their buffers, so pointers taken earlier stay
  // valid.
  auto rows = [&](const std::vector<Organism*>& organisms, std::vector<std::vector<float>>& storage) {
    std::vector<const float*> pointers;
    for (const Organism* o : organisms) {
      storage.emplace_back(d.network.weights.size());
      organismWeights(d.network, *o, storage.back().data());
      pointers.push_back(storage.back().data());
    }
    return pointers;
  };
  // Must outlive the scoreWeightRows call, which receives only pointers into these rows.
  std::vector<std::vector<float>> scoredRows, keptRows;
  const std::vector<const float*> candidates = rows(scored, scoredRows);
  const std::vector<const float*> alive = rows(kept, keptRows);
  std::vector<EvaluationResult> results(scored.size());
  // The kept rows are handed over beside the candidates but get no result; only the scored
  // Organisms have their fitness set below.
  scoreWeightRows(scorer, d.network, d.set, 0.5f, 0, candidates.data(), candidates.size(), results.data(), alive.data(),
                  alive.size());
  for (size_t o = 0; o < scored.size(); ++o) {
    scored[o]->fitness = results[o].fitness;
  }
}

// Takes the work of one iteration and multiplies it by the iteration count; kIsRate then divides
// by the time. Benchmarks with different amounts of work per iteration can so be compared by rate.
void setRates(benchmark::State& state, double samplesPerIteration, double weights) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["samples/s"] = benchmark::Counter(samplesPerIteration * iterations, benchmark::Counter::kIsRate);
  state.counters["madd/s"] =
      benchmark::Counter(samplesPerIteration * weights * iterations, benchmark::Counter::kIsRate);
}

// ---- One forward pass --------------------------------------------------------

void ForwardPlain(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  size_t i = 0;
  for (auto _ : state) {
    float y;
    propagate(d.network, d.samples[i]->data, &y, d.work.data());
    benchmark::DoNotOptimize(y);
    // Moves on to another Sample each time and wraps at the end, so the inputs come from the whole
    // set and not from one vector that stays in cache.
    i = (i + 1) % sampleCount;
  }
  setRates(state, 1.0, weightsOf(d));
}

// One block: blockSamples Samples in one pass.
void ForwardBlock(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  const BatchShape shape = batchShapeOf(d.network);
  BlockScratch scratch;
  // Done once before the timed loop, so the loop measures the pass without the allocation of its
  // scratch rows.
  prepareScratch(scratch, shape, d.inputs.inputs);
  FloatBuffer out(blockSamples);
  size_t b = 0;
  for (auto _ : state) {
    // Only pointers are set: row k of block b is read where it lies in the InputBlock.
    for (int32_t k = 0; k < d.inputs.inputs; ++k) scratch.first[static_cast<size_t>(k)] = inputRow(d.inputs, b, k);
    propagateBlock(fastestKernels(), shape, d.network.weights.data(), 0, scratch.first.data(), scratch, out.data());
    benchmark::DoNotOptimize(out.data());
    b = (b + 1) % d.inputs.blocks;
  }
  setRates(state, static_cast<double>(blockSamples), weightsOf(d));
}

// The first layer's kernel alone on one block, sums only: its rows stay in the
// first-level cache, so this is the ceiling of the block path.
void LayerKernel(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  const BatchShape shape = batchShapeOf(d.network);
  // The first layer's weights stand at the front of the network's weights, so weights.data() can
  // go straight to the kernel.
  const BatchLayer& first = shape.layers[0];
  BlockScratch scratch;
  prepareScratch(scratch, shape, d.inputs.inputs);
  for (int32_t k = 0; k < d.inputs.inputs; ++k) scratch.first[static_cast<size_t>(k)] = inputRow(d.inputs, 0, k);
  for (int32_t j = 0; j < first.neurons; ++j) {
    // Gives neuron j its own row of blockSamples floats in the scratch memory, where the kernel
    // writes its sums.
    scratch.out[static_cast<size_t>(j)] = scratch.rows.data() + static_cast<size_t>(j) * blockSamples;
  }
  for (auto _ : state) {
    fastestKernels().dense(scratch.first.data(), first.inputs, d.network.weights.data(), first.neurons,
                           scratch.out.data());
    benchmark::DoNotOptimize(scratch.rows.data());
  }
  // Counts the extra weight of each neuron as well: 30->10 makes 10 * 31 = 310 per Sample.
  setRates(state, static_cast<double>(blockSamples),
           static_cast<double>(first.neurons) * static_cast<double>(first.inputs + 1));
}

// ---- evaluateNetwork over the set ---------------------------------------------

void EvaluatePlain(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  for (auto _ : state) {
    // A fresh result for each iteration, so no evaluation builds on the counts of the one before.
    EvaluationResult result;
    evaluateNetwork(d.network, d.set, 0.5f, 0, d.work.data(), result);
    benchmark::DoNotOptimize(result.fitness);
  }
  setRates(state, static_cast<double>(sampleCount), weightsOf(d));
}

void EvaluateFast(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  BlockScratch scratch;
  // Sized in whole blocks rather than by sampleCount, because the block path produces its outputs
  // a block at a time.
  FloatBuffer outputs(d.inputs.blocks * blockSamples);
  for (auto _ : state) {
    EvaluationResult result;
    evaluateNetworkBatch(fastestKernels(), d.network, d.inputs, d.set, 0.5f, 0, scratch, outputs.data(), result);
    benchmark::DoNotOptimize(result.fitness);
  }
  setRates(state, static_cast<double>(sampleCount), weightsOf(d));
}

// ---- Scoring the newborns of an epoch -------------------------------------------

// Plain: applyOrganism and evaluateNetwork per Organism (a few of them: it is slow).
void ScorePlain(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  // Must not exceed scoredOrganisms. The rates are per Sample, so 4 Organisms here compare with 48
  // in ScoreFast.
  const size_t count = 4;
  for (auto _ : state) {
    for (size_t o = 0; o < count; ++o) {
      // Overwrites the weights of the shared network, so each Organism has to be evaluated before
      // the next one is applied.
      applyOrganism(d.network, *d.organisms[o]);
      EvaluationResult result;
      evaluateNetwork(d.network, d.set, 0.5f, 0, d.work.data(), result);
      d.organisms[o]->fitness = result.fitness;
    }
  }
  setRates(state, static_cast<double>(count * sampleCount), weightsOf(d));
}

// Block path for scoredOrganisms distinct random Organisms (no shared genes, so no cache).
void ScoreFast(benchmark::State& state, size_t s, int32_t threads) {
  BenchData& d = dataFor(s);
  ScorerSettings settings;
  settings.threads = threads;
  // The scorer lives through all iterations and scores the same Organisms each time. With the
  // cache on, later iterations would find their neurons there and measure lookups instead of
  // computation.
  settings.neuronCache = false;
  BatchScorer scorer;
  configureScorer(scorer, settings);
  std::vector<Organism*> list;
  for (auto& o : d.organisms) list.push_back(o.get());
  // The time includes writing out each Organism's weights, as ScorePlain includes applyOrganism.
  for (auto _ : state) scoreOrganisms(scorer, d, list);
  setRates(state, static_cast<double>(list.size() * sampleCount), weightsOf(d));
}

// ---- One whole epoch of a population that has run 200 epochs ----------------------

std::vector<Organism*> organismsOf(Population& population, bool newborn) {
  std::vector<Organism*> organisms;
  for (auto& o : population.organisms) {
    // Age 0 marks a newborn. The pointers are borrowed from the population, so a list must be made
    // anew after nextEpoch, which culls and breeds.
    if ((o->age == 0) == newborn) organisms.push_back(o.get());
  }
  return organisms;
}

// The population after warmEpochs epochs, with the generator reseeded to a
// fixed value, so every variant runs the very same following epochs.
const Population& warmPopulation(size_t s) {
  // Kept per shape, because 200 epochs are too costly to repeat for each variant. Callers get a
  // const reference and work on a copy.
  static std::map<size_t, std::unique_ptr<Population>> built;
  std::unique_ptr<Population>& slot = built[s];
  if (slot) return *slot;
  BenchData& d = dataFor(s);
  Random random;
  Population population =
      createPopulation(random, 50, static_cast<int32_t>(d.network.layers.size()), shapes[s].data(), 20261222);
  BatchScorer scorer;
  configureScorer(scorer, ScorerSettings());
  for (int epoch = 0; epoch < warmEpochs; ++epoch) {
    // Only newborns are scored; older Organisms keep their fitness and are passed along for the
    // cache. This has to come before nextEpoch, which works on the fitness values.
    scoreOrganisms(scorer, d, organismsOf(population, true), organismsOf(population, false));
    nextEpoch(random, population);
  }
  slot = std::make_unique<Population>(std::move(population));
  return *slot;
}

// Population owns its Organisms through unique_ptr and so has no copy of its own. Each Organism is
// duplicated here, which keeps the warm population unchanged; a field added to Population has to
// be added here as well.
Population copyPopulation(const Population& from) {
  Population copy;
  copy.crossoverChance = from.crossoverChance;
  copy.mutationChance = from.mutationChance;
  copy.baseSize = from.baseSize;
  copy.age = from.age;
  copy.meanAge = from.meanAge;
  copy.totalFitness = from.totalFitness;
  copy.survivorCount = from.survivorCount;
  copy.birthQuota = from.birthQuota;
  copy.survivorLimit = from.survivorLimit;
  for (const auto& o : from.organisms) copy.organisms.push_back(std::make_unique<Organism>(*o));
  return copy;
}

// threads: 0 plain path, else the thread count (-1 every hardware thread).
void Epoch(benchmark::State& state, size_t s, int32_t threads, bool cache) {
  BenchData& d = dataFor(s);
  Population population = copyPopulation(warmPopulation(s));
  // The fixed seed lets the variants draw the same random numbers after the same starting
  // population.
  Random random{4242};
  const bool plain = threads == 0;
  ScorerSettings settings;
  // Zero means two things: as this function's argument it selects the plain path, while in the
  // settings it asks for every hardware thread. An argument of -1 therefore becomes 0 here.
  settings.threads = threads < 0 ? 0 : threads;
  settings.neuronCache = cache;
  BatchScorer scorer;
  configureScorer(scorer, settings);
  if (!plain) {
    // Bring the cache to where the training left it: the survivors' neurons are in it.
    scoreOrganisms(scorer, d, organismsOf(population, false));
  }
  // Read after the warm-up, so that its lookups and hits can be taken off and the hit rate covers
  // the timed epochs alone.
  const uint64_t lookups = scorer.cache.lookups, hits = scorer.cache.hits;
  double scored = 0;
  for (auto _ : state) {
    // Collected again in each iteration, since nextEpoch has changed the population since the last
    // one.
    std::vector<Organism*> newborns = organismsOf(population, true);
    scored += static_cast<double>(newborns.size());
    if (plain) {
      for (Organism* o : newborns) {
        applyOrganism(d.network, *o);
        EvaluationResult result;
        evaluateNetwork(d.network, d.set, 0.5f, 0, d.work.data(), result);
        o->fitness = result.fitness;
      }
    } else {
      scoreOrganisms(scorer, d, newborns, organismsOf(population, false));
    }
    // Inside the timed loop on purpose: an epoch here is scoring plus breeding.
    nextEpoch(random, population);
  }
  // The number of newborns differs from epoch to epoch, so the mean is used: 1,250 over 10 epochs
  // gives 125, or 1,250,000 Samples per iteration.
  const double perIteration = scored / static_cast<double>(state.iterations());
  setRates(state, perIteration * static_cast<double>(sampleCount), weightsOf(d));
  state.counters["newborns"] = perIteration;
  if (settings.neuronCache && !plain) {
    // Can be 0 when nothing was looked up; the test below then reports 0% instead of dividing by
    // zero.
    const double l = static_cast<double>(scorer.cache.lookups - lookups);
    state.counters["hit%"] = l > 0 ? 100.0 * static_cast<double>(scorer.cache.hits - hits) / l : 0.0;
  }
}

// ---- The rest of an epoch: the tally, breeding, the first epoch ----------------

// The tally of one candidate's outputs, Sample by Sample (plain) or in one pass.
void Tally(benchmark::State& state, size_t s, bool lanes) {
  BenchData& d = dataFor(s);
  std::vector<float> outputs(sampleCount);
  // The fixed seed gives both variants the same outputs, spread evenly from 0 to 1 around the
  // threshold of 0.5.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (float& y : outputs) y = unit(rng);
  for (auto _ : state) {
    ScoreTally tally;
    if (lanes) {
      tallyOutputs(tally, d.inputs.labels.data(), outputs.data(), sampleCount, 0.5f);
    } else {
      for (size_t i = 0; i < sampleCount; ++i) tallyOutput(tally, d.inputs.labels[i], outputs[i], 0.5f);
    }
    // Marks the sum as used, so the compiler cannot drop the tally.
    benchmark::DoNotOptimize(tally.sumSq);
  }
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(sampleCount) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One nextEpoch of the warm population: shuffle, cull, age, breed.
void Breeding(benchmark::State& state, size_t s) {
  Population population = copyPopulation(warmPopulation(s));
  Random random{99};
  for (auto _ : state) {
    // Nothing is scored here, so newborns get a random fitness for nextEpoch to work with. This
    // small loop is part of the measured time.
    for (auto& o : population.organisms) {
      if (o->age == 0) o->fitness = static_cast<float>(nextRandom(random)) / 100.0f;
    }
    nextEpoch(random, population);
  }
}

// The first epoch's scoring: a new population of cold Organisms, every neuron
// computed (and cached), on every hardware thread.
void FirstEpoch(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  Random random;
  const Population population =
      createPopulation(random, 50, static_cast<int32_t>(d.network.layers.size()), shapes[s].data(), 20261224);
  // Borrowed pointers to the whole population, which stays alive and unbred through the loop, so
  // each iteration scores the same Organisms.
  std::vector<Organism*> cold;
  for (const auto& o : population.organisms) cold.push_back(o.get());
  for (auto _ : state) {
    // Made anew in each iteration so that the cache starts empty; a scorer kept across iterations
    // would make only the first one cold. Setting it up is thus part of the time.
    BatchScorer scorer;
    configureScorer(scorer, ScorerSettings());
    scoreOrganisms(scorer, d, cold);
  }
  setRates(state, static_cast<double>(cold.size() * sampleCount), weightsOf(d));
}

#if defined(VOSTEK_BENCH_FANN)
// FANN's fann_run on the same shape, sigmoid layers, one Sample per call.
void FannRun(benchmark::State& state, size_t s) {
  BenchData& d = dataFor(s);
  const std::vector<int32_t>& sizes = shapes[s];
  // FANN takes layer sizes as unsigned int, so the shape is converted.
  std::vector<unsigned int> layers(sizes.begin(), sizes.end());
  struct fann* ann = fann_create_standard_array(static_cast<unsigned int>(layers.size()), layers.data());
  fann_set_activation_function_hidden(ann, FANN_SIGMOID);
  fann_set_activation_function_output(ann, FANN_SIGMOID);
  fann_randomize_weights(ann, -1.0f, 1.0f);
  size_t i = 0;
  for (auto _ : state) {
    // The returned array belongs to the network; it is not freed here and goes with fann_destroy.
    fann_type* y = fann_run(ann, d.samples[i]->data);
    benchmark::DoNotOptimize(y);
    i = (i + 1) % sampleCount;
  }
  // FANN's own count of connections, bias links included, stands in for the number of weights.
  setRates(state, 1.0, static_cast<double>(fann_get_total_connections(ann)));
  fann_destroy(ann);
}
#endif

void registerAll() {
  for (size_t s = 0; s < shapes.size(); ++s) {
    // Starts with the slash, so a name is the benchmark plus this, for example
    // "ForwardPlain/30-10-1". printSummary spells the same names by hand, and a name changed in
    // one place only makes its figure vanish from the summary.
    const std::string n = "/" + shapeName(s);
    benchmark::RegisterBenchmark(("ForwardPlain" + n).c_str(), ForwardPlain, s);
    benchmark::RegisterBenchmark(("ForwardBlock" + n).c_str(), ForwardBlock, s);
    benchmark::RegisterBenchmark(("LayerKernel" + n).c_str(), LayerKernel, s);
#if defined(VOSTEK_BENCH_FANN)
    benchmark::RegisterBenchmark(("FannRun" + n).c_str(), FannRun, s);
#endif
    benchmark::RegisterBenchmark(("EvaluatePlain" + n).c_str(), EvaluatePlain, s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EvaluateFast" + n).c_str(), EvaluateFast, s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ScorePlain" + n).c_str(), ScorePlain, s)->Unit(benchmark::kMillisecond);
    // The scorer may work on other threads, whose time the main thread's CPU clock does not show.
    // UseRealTime bases the rates on elapsed time, and the one-thread run uses it too so that the
    // ratios match.
    benchmark::RegisterBenchmark(("ScoreFast1" + n).c_str(), ScoreFast, s, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // With a single hardware thread the halving gives 0, which max raises to 1.
    benchmark::RegisterBenchmark(("ScoreFastHalf" + n).c_str(), ScoreFast, s, std::max(1, hardwareThreads() / 2))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ScoreFastAll" + n).c_str(), ScoreFast, s, hardwareThreads())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("TallyPlain" + n).c_str(), Tally, s, false);
    benchmark::RegisterBenchmark(("TallyLanes" + n).c_str(), Tally, s, true);
    benchmark::RegisterBenchmark(("Breeding" + n).c_str(), Breeding, s)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FirstEpoch" + n).c_str(), FirstEpoch, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The plain path is slow, so it runs 3 epochs, and just 1 for index 2, the 256-64-16-1 shape.
    // The rate per Sample still compares with the 10 epochs of the block path.
    benchmark::RegisterBenchmark(("EpochPlain" + n).c_str(), Epoch, s, 0, false)
        ->Iterations(s == 2 ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Registers four variants per shape, from "EpochFast1NoCache" to "EpochFastAllCache"; -1
    // stands for every hardware thread.
    for (int32_t threads : {1, -1}) {
      for (bool cache : {false, true}) {
        const std::string name =
            std::string("Epoch") + (threads == 1 ? "Fast1" : "FastAll") + (cache ? "Cache" : "NoCache") + n;
        benchmark::RegisterBenchmark(name.c_str(), Epoch, s, threads, cache)
            ->Iterations(measuredEpochs)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

// Keeps every run's seconds per iteration and counters for the closing ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Figures> runs;

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports) {
      // Skips failed runs and the summary rows of repeated runs, so only measured iterations are
      // stored.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      Figures f;
      // Time per iteration, brought from the unit chosen at registration to seconds: 40 ms / 1000
      // = 0.04.
      f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& c : r.counters) f.counters[c.first] = c.second.value;
      // The key is the name as registered, without the suffixes that the library adds for fixed
      // iterations or real time. A repeated run replaces the figures of the one before.
      runs[r.run_name.function_name] = f;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // Gives 0 when the benchmark or the counter is absent, which printRatio and the tests in
  // printSummary take as nothing to show.
  double rate(const std::string& name, const char* counter) const {
    auto it = runs.find(name);
    if (it == runs.end()) return 0;
    auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? 0 : c->second;
  }
};

// Prints nothing unless both rates are there, so a filtered run shows only the ratios it measured,
// without a division by zero.
void printRatio(const char* what, double fast, double slow) {
  if (fast > 0 && slow > 0) std::printf("  %-58s %8.2fx\n", what, fast / slow);
}

void printSummary(const SummaryReporter& r) {
  const double cores = static_cast<double>(hardwareThreads());
  std::printf("\nRatios (block path over plain path unless said; %s kernels, %.0f hardware threads)\n",
              fastestKernels().name, cores);
  for (size_t s = 0; s < shapes.size(); ++s) {
    const std::string n = shapeName(s);
    std::printf("%s x %zu Samples\n", n.c_str(), sampleCount);
    printRatio("one forward pass, per Sample (block / plain)", r.rate("ForwardBlock/" + n, "samples/s"),
               r.rate("ForwardPlain/" + n, "samples/s"));
    printRatio("evaluateNetwork over the set, one core", r.rate("EvaluateFast/" + n, "samples/s"),
               r.rate("EvaluatePlain/" + n, "samples/s"));
    printRatio("scoring Organisms, one core (fast / plain)", r.rate("ScoreFast1/" + n, "samples/s"),
               r.rate("ScorePlain/" + n, "samples/s"));
    const double one = r.rate("ScoreFast1/" + n, "samples/s");
    const double all = r.rate("ScoreFastAll/" + n, "samples/s");
    const double half = r.rate("ScoreFastHalf/" + n, "samples/s");
    const double halfThreads = static_cast<double>(std::max(1, hardwareThreads() / 2));
    printRatio("scoring Organisms, half the threads / one thread", half, one);
    // Speed-up divided by the threads used, where 1.00 is perfect scaling. On 8 hardware threads,
    // half is 4, and a speed-up of 3.6 prints 0.90.
    if (one > 0) std::printf("  %-58s %8.2f\n", "  as a share of that thread count", half / one / halfThreads);
    printRatio("scoring Organisms, all threads / one thread", all, one);
    if (one > 0) std::printf("  %-58s %8.2f\n", "  as a share of the thread count", all / one / cores);
    printRatio("whole epoch after 200: all threads + cache / plain", r.rate("EpochFastAllCache/" + n, "samples/s"),
               r.rate("EpochPlain/" + n, "samples/s"));
    printRatio("whole epoch after 200, all threads: cache / no cache", r.rate("EpochFastAllCache/" + n, "samples/s"),
               r.rate("EpochFastAllNoCache/" + n, "samples/s"));
    printRatio("whole epoch after 200, one thread: cache / no cache", r.rate("EpochFast1Cache/" + n, "samples/s"),
               r.rate("EpochFast1NoCache/" + n, "samples/s"));
    printRatio("tally of one candidate's outputs: in one pass / Sample by Sample",
               r.rate("TallyLanes/" + n, "samples/s"), r.rate("TallyPlain/" + n, "samples/s"));
    // Seconds per iteration for the two lines that report a time and not a ratio; 0 if the
    // benchmark did not run.
    auto seconds = [&](const std::string& name) {
      auto it = r.runs.find(name);
      return it == r.runs.end() ? 0.0 : it->second.seconds;
    };
    std::printf("  %-58s %8.3f ms\n", "one nextEpoch (shuffle, cull, age, breed)", 1e3 * seconds("Breeding/" + n));
    std::printf("  %-58s %8.1f ms\n", "first epoch: every cold Organism, all threads",
                1e3 * seconds("FirstEpoch/" + n));
    // The share of lookups in the timed epochs alone, as Epoch takes off those of the warm-up.
    const double hit = r.rate("EpochFastAllCache/" + n, "hit%");
    if (hit > 0) std::printf("  %-58s %8.1f%%\n", "neuron cache hit rate in those epochs", hit);
    std::printf("  %-58s %8.2e\n", "first layer kernel alone, multiply-adds per second",
                r.rate("LayerKernel/" + n, "madd/s"));
    const double madd = r.rate("EvaluateFast/" + n, "madd/s");
    std::printf("  %-58s %8.2e\n", "one-core block path multiply-adds per second", madd);
    // Without VOSTEK_BENCH_FANN no such run exists and the rate is 0, so these lines drop out with
    // no preprocessor test here.
    const double fann = r.rate("FannRun/" + n, "madd/s");
    if (fann > 0) {
      std::printf("  %-58s %8.2e\n", "FANN fann_run multiply-adds per second", fann);
      printRatio("one-core block path / fann_run", madd, fann);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration comes first because RunSpecifiedBenchmarks picks from what is registered. The
  // data of a shape is not built here but when one of its benchmarks first runs.
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Works from the reporter's stored figures, so it can only follow the runs.
  printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
