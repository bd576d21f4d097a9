// The many-Organism scorer against applyOrganism + evaluateNetwork, bit for bit,
// with one thread and several, with and without the neuron cache, through a
// whole small training loop.
#include "net/batch_scoring.h"
#include "training/organism_weights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/population.h"
#include "platform/random.h"
#include "net/fitness.h"
#include "net/propagate.h"
#include "net/float_bits.h"
#include "platform/clock.h"
#include "support/kernels.h"

namespace {

// set.entries holds raw pointers to the Samples owned by samples, and their data points into
// vectors, so the Fixture must stay alive while its set is scored.
struct Fixture {
  Network network;
  std::vector<std::vector<float>> vectors;
  std::vector<std::unique_ptr<Sample>> samples;
  DataSet set;
};

// A sizes[0]-input network with sigmoid layers and a two-class set with a few
// empty slots and unlabelled Samples; class 2 is listed first.
void makeFixture(Fixture& f, const std::vector<int32_t>& sizes, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int32_t n : sizes) f.network.layers.push_back(makeLayer(n));
  std::vector<float> shifts, scales;
  for (int32_t i = 0; i < sizes[0]; ++i) {
    shifts.push_back(noise(rng) * 0.1f);
    scales.push_back(0.5f + 0.1f * noise(rng));
  }
  connectLayers(f.network, shifts.data(), scales.data(), 0, 1);
  f.network.status = networkComplete;
  f.vectors.resize(count);
  f.set.labels = {2, 1};
  f.set.classIndex.resize(2);
  for (size_t i = 0; i < count; ++i) {
    // Slots 5, 42, 79 and so on are null. They are pushed rather than left out so that entries
    // keeps the numbering that classIndex refers to.
    if (i % 37 == 5) {
      f.set.entries.push_back(nullptr);
      continue;
    }
    // Slots 3, 44, 85 and so on get label 0; among the rest, even slots get label 1 and odd ones
    // label 2, as slot 7 gives 1 + 49 % 2 = 2.
    const int32_t label = i % 41 == 3 ? 0 : static_cast<int32_t>(1 + (i * 7) % 2);
    for (int32_t k = 0; k < sizes[0]; ++k) {
      f.vectors[i].push_back(noise(rng) + (label == 1 ? 0.6f * static_cast<float>(k % 3) : 0.0f));
    }
    auto sample = std::make_unique<Sample>();
    sample->data = f.vectors[i].data();
    sample->length = sizes[0];
    sample->label = label;
    // Positions must match labels = {2, 1}: index 0 collects class 2, index 1 class 1. A label-0
    // Sample stays in entries but in no class list.
    if (label != 0) f.set.classIndex[label == 2 ? 0 : 1].push_back(static_cast<int32_t>(i));
    f.set.entries.push_back(sample.get());
    f.samples.push_back(std::move(sample));
  }
}

// The reference: each Organism applied to the network and scored one Sample at a time.
std::vector<EvaluationResult> plainScores(Network network, const DataSet& set, const std::vector<Organism*>& organisms,
                                          int32_t validationType) {
  std::vector<float> work(propagateWorkSize(network));
  std::vector<EvaluationResult> results(organisms.size());
  for (size_t o = 0; o < organisms.size(); ++o) {
    // network is this function's own copy, so the caller's stays as it was. The evaluation must
    // come before the next Organism is applied.
    applyOrganism(network, *organisms[o]);
    evaluateNetwork(network, set, 0.5f, validationType, work.data(), results[o]);
  }
  return results;
}

// Comparing bits tells 0.0 from -0.0 and lets identical NaNs pass. When both sides tally the same
// Samples, the labels fix TP + FN and TN + FP, so equal TP and FP also settle FN and TN.
void expectSame(const EvaluationResult& a, const EvaluationResult& b, size_t o) {
  EXPECT_EQ(bitsOf(a.fitness), bitsOf(b.fitness)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.meanOutput1), bitsOf(b.meanOutput1)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.meanOutput2), bitsOf(b.meanOutput2)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.statistics.accuracy), bitsOf(b.statistics.accuracy)) << "organism " << o;
  EXPECT_EQ(a.counts.TP, b.counts.TP);
  EXPECT_EQ(a.counts.FP, b.counts.FP);
}

// Threads, cache and its budget in every combination that matters, on every
// kernel level this CPU runs.
std::vector<ScorerSettings> scorerVariants() {
  std::vector<ScorerSettings> variants;
  for (const BatchKernels* kernels : availableKernels()) {
    // A fresh s per kernel level brings the default budget back. Below, s is changed step by step
    // and copied at each push_back, so a setting carries over to the variants after it and the
    // order of the lines matters.
    ScorerSettings s;
    s.kernels = kernels;
    s.threads = 1;
    s.neuronCache = false;
    variants.push_back(s);
    s.threads = 4;
    variants.push_back(s);
    s.neuronCache = true;
    variants.push_back(s);
    s.threads = 1;
    variants.push_back(s);
    s.threads = 3;
    s.cacheBytes = 20000;  // a few entries: eviction, and Organisms that do not fit
    variants.push_back(s);
  }
  ScorerSettings widest;  // kernels left to the scorer: the widest
  widest.threads = 2;
  variants.push_back(widest);
  return variants;
}

}  // namespace

TEST(BatchScoring, EqualsThePlainPathForEveryVariant) {
  Fixture f;
  makeFixture(f, {7, 5, 3, 1}, 300, 1);
  seedRandom(99);
  Population population;
  population.crossoverChance = 2;
  population.mutationChance = 3;
  std::vector<std::unique_ptr<Organism>> organisms;
  const int32_t sizes[] = {7, 5, 3, 1};
  for (int i = 0; i < 6; ++i) organisms.push_back(std::make_unique<Organism>(createOrganism(4, sizes)));
  // Children share GeneVectors with their parents and with each other.
  for (int i = 0; i < 20; ++i) {
    // Both indices stay below 6, so the parents are the six created Organisms, not earlier
    // children. Pairs run (0,1), (1,2) up to (5,0), then repeat.
    organisms.push_back(std::make_unique<Organism>(breed(population, *organisms[i % 6], *organisms[(i + 1) % 6])));
  }
  std::vector<Organism*> list;
  for (auto& o : organisms) list.push_back(o.get());

  // Type 0 rests on squared errors, 1 on accuracy, 5 on all five ratios and 7 on F1.5, so error
  // sums and tallies are both compared.
  for (int32_t validationType : {0, 1, 5, 7}) {
    const std::vector<EvaluationResult> plain = plainScores(f.network, f.set, list, validationType);
    for (const ScorerSettings& settings : scorerVariants()) {
      SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                      << " threads " << settings.threads << " cache " << settings.neuronCache
                                      << " budget " << settings.cacheBytes << " type " << validationType);
      BatchScorer scorer;
      configureScorer(scorer, settings);
      for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cache
        std::vector<EvaluationResult> fast(list.size());
        scoreOrganisms(scorer, f.network, f.set, 0.5f, validationType, list.data(), list.size(), fast.data());
        for (size_t o = 0; o < list.size(); ++o) {
          expectSame(plain[o], fast[o], o);
          EXPECT_EQ(bitsOf(list[o]->fitness), bitsOf(plain[o].fitness));
          EXPECT_EQ(bitsOf(list[o]->meanOutput1), bitsOf(plain[o].meanOutput1));
        }
      }
      // If both passes look up equally often, hits in the second alone reach just half; going
      // above that takes hits within the first pass, from GeneVectors the Organisms share. The
      // 20000-byte variant is left out because eviction can lower its hits.
      if (settings.neuronCache && settings.cacheBytes > 1000000) {
        EXPECT_GT(scorer.cache.hits, scorer.cache.lookups / 2);
      }
    }
  }
}

TEST(BatchScoring, AWholeTrainingLoopIsTheSameWithAnyThreadsAndCache) {
  Fixture f;
  makeFixture(f, {12, 6, 1}, 700, 2);
  const int32_t sizes[] = {12, 6, 1};
  // One run per variant: every epoch's fitness values, means and ages, in population order.
  auto run = [&](const ScorerSettings* settings) {
    // calendarSeconds() is passed to createPopulation, so the clock is pinned to give the runs the
    // same start; a difference in the trace then comes from scoring.
    fixClockForTesting(1234567, 0);
    Population population = createPopulation(12, 3, sizes, calendarSeconds());
    population.mutationChance = 5;
    BatchScorer scorer;
    if (settings != nullptr) configureScorer(scorer, *settings);
    Network network = f.network;
    std::vector<float> work(propagateWorkSize(network));
    std::vector<uint32_t> trace;
    for (int epoch = 0; epoch < 25; ++epoch) {
      std::vector<Organism*> newborns;
      for (auto& o : population.organisms) {
        // Organisms past age 0 are not scored again and keep the values they already hold.
        if (o->age == 0) newborns.push_back(o.get());
      }
      if (settings == nullptr) {
        for (Organism* o : newborns) {
          applyOrganism(network, *o);
          EvaluationResult r;
          evaluateNetwork(network, f.set, 0.5f, 0, work.data(), r);
          o->fitness = r.fitness;
          o->meanOutput1 = r.meanOutput1;
          o->meanOutput2 = r.meanOutput2;
        }
      } else {
        // No result array is passed: the trace reads the scorer's values from the Organisms, the
        // same fields the plain branch fills by hand.
        scoreOrganisms(scorer, network, f.set, 0.5f, 0, newborns.data(), newborns.size(), nullptr);
      }
      for (auto& o : population.organisms) {
        // Recorded before nextEpoch changes the population. Floats are stored as bits so that
        // comparing the two traces is exact, even for NaN.
        trace.push_back(bitsOf(o->fitness));
        trace.push_back(bitsOf(o->meanOutput1));
        trace.push_back(bitsOf(o->meanOutput2));
        trace.push_back(static_cast<uint32_t>(o->age));
      }
      nextEpoch(population);
    }
    releaseClockForTesting();
    return trace;
  };
  const std::vector<uint32_t> plain = run(nullptr);
  for (const ScorerSettings& settings : scorerVariants()) {
    SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                      << " threads " << settings.threads << " cache " << settings.neuronCache
                                      << " budget " << settings.cacheBytes);
    EXPECT_EQ(run(&settings), plain);
  }
}

TEST(WorkerPool, RunsEveryIndexOnceOnAnyThreadCount) {
  for (int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
      std::vector<int> seen(count, 0);
      pool.run(count, [&](size_t i, int worker) {
        EXPECT_GE(worker, 0);
        EXPECT_LT(worker, threads);
        // Plain ints need no lock as long as an index goes to one worker, since separate elements
        // are separate memory. run must finish all calls before it returns, because seen is read
        // straight after.
        seen[i] += 1;
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1);
    }
  }
}

TEST(NeuronCache, HitsNeedEqualGenesAndEvictionKeepsThisPass) {
  NeuronCache cache;
  const size_t floats = 64;
  // Room for three entries of 64 floats and three genes, so a fourth gene vector forces a refusal
  // or an eviction.
  resetNeuronCache(cache, 3 * (floats * sizeof(float) + 3 * sizeof(Gene) + sizeof(NeuronEntry)), floats);
  const Gene a[] = {1, 2, 3};
  const Gene b[] = {1, 2, 4};
  beginNeuronPass(cache);
  // Two different gene vectors under one hash value: only the equal one hits.
  NeuronEntry* ea = addNeuron(cache, a, 3, 42);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(findNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(findNeuron(cache, a, 3, 42), ea);
  // The first two genes and the hash agree, but the length is part of the match.
  EXPECT_EQ(findNeuron(cache, a, 2, 42), nullptr);
  ASSERT_NE(addNeuron(cache, b, 3, 42), nullptr);
  const Gene c[] = {5, 5, 5};
  ASSERT_NE(addNeuron(cache, c, 3, 7), nullptr);
  const Gene d[] = {6, 6, 6};
  EXPECT_EQ(addNeuron(cache, d, 3, 8), nullptr);  // full, and everything is in use this pass
  beginNeuronPass(cache);
  EXPECT_NE(findNeuron(cache, a, 3, 42), nullptr);  // a used again: b is now the oldest
  // The new pass makes entries of the last one evictable. Last use now runs b, c, a, so d takes
  // b's place; without the lookup of a just above, a would be the oldest and go instead.
  ASSERT_NE(addNeuron(cache, d, 3, 8), nullptr);
  EXPECT_EQ(findNeuron(cache, b, 3, 42), nullptr);
  EXPECT_NE(findNeuron(cache, a, 3, 42), nullptr);
  EXPECT_NE(findNeuron(cache, c, 3, 7), nullptr);
}
