// The many-candidate scorer against the weights in the network + evaluateNetwork,
// bit for bit, with one thread and several, with and without the neuron cache,
// through a whole small training loop of Organisms.
#include "scoring/batch_scoring.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/population.h"
#include "net/fitness.h"
#include "net/propagate.h"
#include "platform/random.h"
#include "support/builders.h"
#include "support/float_bits.h"
#include "support/kernels.h"
#include "training/organism_weights.h"
#include "training/population_scorer.h"

namespace {

struct Fixture {
  Network network;
  OwnedSet data;
  DataSet& set = data.set;
};

// A sizes[0]-input network with sigmoid layers and a two-class set with a few
// empty slots and unlabelled Samples; class 2 is listed first.
void makeFixture(Fixture& f, const std::vector<int32_t>& sizes, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> shifts, scales;
  for (int32_t i = 0; i < sizes[0]; ++i) {
    shifts.push_back(noise(rng) * 0.1f);
    scales.push_back(0.5f + 0.1f * noise(rng));
  }
  f.network = networkOf(sizes, 0, 1, shifts, scales);
  for (size_t i = 0; i < count; ++i) {
    if (i % 37 == 5) {
      addEmptySlot(f.data);
      continue;
    }
    // The first labelled Sample is of class 2, so class 2 comes first in the labels.
    const int32_t label = i % 41 == 3 ? 0 : static_cast<int32_t>(1 + (i * 7 + 1) % 2);
    std::vector<float> values;
    for (int32_t k = 0; k < sizes[0]; ++k) {
      values.push_back(noise(rng) + (label == 1 ? 0.6f * static_cast<float>(k % 3) : 0.0f));
    }
    addSample(f.data, std::move(values), label);
  }
}

// The weights each Organism gives the network, one row each.
std::vector<std::vector<float>> weightRows(const Network& network, const std::vector<Organism*>& organisms) {
  std::vector<std::vector<float>> rows;
  for (const Organism* o : organisms) {
    rows.emplace_back(network.weights.size());
    organismWeights(network, *o, rows.back().data());
  }
  return rows;
}

// The weight rows of count new Organisms of the network's layer sizes, drawn from random.
std::vector<std::vector<float>> randomWeightRows(const Network& network, const std::vector<int32_t>& sizes,
                                                 size_t count, Random& random) {
  std::vector<std::unique_ptr<Organism>> organisms;
  std::vector<Organism*> list;
  for (size_t i = 0; i < count; ++i) {
    organisms.push_back(
        std::make_unique<Organism>(createOrganism(random, static_cast<int32_t>(sizes.size()), sizes.data())));
    list.push_back(organisms.back().get());
  }
  return weightRows(network, list);
}

std::vector<const float*> pointers(const std::vector<std::vector<float>>& rows) {
  std::vector<const float*> list;
  for (const std::vector<float>& row : rows) list.push_back(row.data());
  return list;
}

// The reference: each row in the network, scored one Sample at a time.
std::vector<EvaluationResult> plainScores(Network network, const DataSet& set,
                                          const std::vector<std::vector<float>>& rows, int32_t measure) {
  std::vector<float> work(propagateWorkSize(network));
  std::vector<EvaluationResult> results(rows.size());
  for (size_t o = 0; o < rows.size(); ++o) {
    network.weights = rows[o];
    evaluateNetwork(network, set, 0.5f, measure, work.data(), results[o]);
  }
  return results;
}

void expectSame(const EvaluationResult& a, const EvaluationResult& b, size_t o) {
  EXPECT_EQ(bitsOf(a.fitness), bitsOf(b.fitness)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.meanOutput1), bitsOf(b.meanOutput1)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.meanOutput2), bitsOf(b.meanOutput2)) << "organism " << o;
  EXPECT_EQ(bitsOf(a.statistics.accuracy), bitsOf(b.statistics.accuracy)) << "organism " << o;
  EXPECT_EQ(a.counts.TP, b.counts.TP);
  EXPECT_EQ(a.counts.FP, b.counts.FP);
}

// Threads, cache and its budget in every combination that matters, on every
// kernel level this CPU runs, and the widest kernels left to the scorer.
std::vector<ScorerSettings> scorerVariants() {
  const struct {
    int32_t threads;
    bool cache;
    size_t budget;  // 0: the default
    NeuronCacheUse use;
  } combinations[] = {
      {1, false, 0, NeuronCacheUse::always},
      {4, false, 0, NeuronCacheUse::always},
      {4, true, 0, NeuronCacheUse::always},
      {1, true, 0, NeuronCacheUse::always},
      // a few entries: Organisms that do not fit, slots given back and taken again
      {3, true, 20000, NeuronCacheUse::always},
      {2, true, 0, NeuronCacheUse::whereItPays},  // as a run uses it
  };
  std::vector<ScorerSettings> variants;
  for (const BatchKernels* kernels : availableKernels()) {
    for (const auto& c : combinations) {
      ScorerSettings s;
      s.kernels = kernels;
      s.threads = c.threads;
      s.neuronCache = c.cache;
      s.cacheBytes = c.budget;
      s.cacheUse = c.use;
      variants.push_back(s);
    }
  }
  ScorerSettings widest;  // kernels left to the scorer: the widest
  widest.threads = 2;
  variants.push_back(widest);
  return variants;
}

}  // namespace

// Two hidden layers; one, whose cached rows feed the output neuron over a
// task's blocks at once; and none: there the cached first layer is the output
// neuron itself, read as the cache holds it (activated). 300 slots: blocks
// that fill the long tiles and a rest that does not.
TEST(BatchScoring, EqualsThePlainPathForEveryVariant) {
  for (const std::vector<int32_t>& sizes :
       {std::vector<int32_t>{7, 5, 3, 1}, std::vector<int32_t>{5, 9, 1}, std::vector<int32_t>{6, 1}}) {
    SCOPED_TRACE(::testing::Message() << sizes.size() << " layers");
    Fixture f;
    makeFixture(f, sizes, 300, 1);
    Random random{99};
    const BreedingRates rates{2, 3};
    std::vector<std::unique_ptr<Organism>> organisms;
    const int32_t layers = static_cast<int32_t>(sizes.size());
    for (int i = 0; i < 6; ++i) {
      organisms.push_back(std::make_unique<Organism>(createOrganism(random, layers, sizes.data())));
    }
    // Children share GeneVectors with their parents and with each other.
    for (int i = 0; i < 20; ++i) {
      organisms.push_back(std::make_unique<Organism>(breed(random, rates, *organisms[i % 6], *organisms[(i + 1) % 6])));
    }
    std::vector<Organism*> list;
    for (auto& o : organisms) list.push_back(o.get());
    const std::vector<std::vector<float>> rows = weightRows(f.network, list);
    const std::vector<const float*> candidates = pointers(rows);

    for (int32_t measure : {0, 1, 5, 7}) {
      const std::vector<EvaluationResult> plain = plainScores(f.network, f.set, rows, measure);
      for (const ScorerSettings& settings : scorerVariants()) {
        SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                          << " threads " << settings.threads << " cache " << settings.neuronCache
                                          << " budget " << settings.cacheBytes << " measure " << measure);
        BatchScorer scorer;
        configureScorer(scorer, settings);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cache
          std::vector<EvaluationResult> fast(candidates.size());
          scoreWeightRows(scorer, f.network, f.set, 0.5f, measure, candidates.data(), candidates.size(), fast.data());
          for (size_t o = 0; o < candidates.size(); ++o) expectSame(plain[o], fast[o], o);
        }
        if (settings.neuronCache && settings.cacheBytes == 0 && settings.cacheUse == NeuronCacheUse::always) {
          EXPECT_GT(scorer.cache.hits, scorer.cache.lookups / 2);
        }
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
    Random random;
    Population population = createPopulation(random, 12, 3, sizes, 1234567);
    population.mutationChance = 5;
    BatchScorer scorer;
    if (settings != nullptr) configureScorer(scorer, *settings);
    Network network = f.network;
    std::vector<float> work(propagateWorkSize(network));
    std::vector<uint32_t> trace;
    for (int epoch = 0; epoch < 25; ++epoch) {
      std::vector<Organism*> newborns;
      for (auto& o : population.organisms) {
        if (o->age == 0) newborns.push_back(o.get());
      }
      std::vector<EvaluationResult> results(newborns.size());
      if (settings == nullptr) {
        for (size_t o = 0; o < newborns.size(); ++o) {
          applyOrganism(network, *newborns[o]);
          evaluateNetwork(network, f.set, 0.5f, 0, work.data(), results[o]);
        }
      } else {
        // The survivors' first layers stay cached; the newborns are scored.
        std::vector<Organism*> survivors;
        for (auto& o : population.organisms) {
          if (o->age != 0) survivors.push_back(o.get());
        }
        const std::vector<std::vector<float>> rows = weightRows(network, newborns);
        const std::vector<std::vector<float>> keptRows = weightRows(network, survivors);
        const std::vector<const float*> candidates = pointers(rows);
        const std::vector<const float*> kept = pointers(keptRows);
        scoreWeightRows(scorer, network, f.set, 0.5f, 0, candidates.data(), candidates.size(), results.data(),
                        kept.data(), kept.size());
      }
      for (size_t o = 0; o < newborns.size(); ++o) {
        newborns[o]->fitness = results[o].fitness;
        trace.push_back(bitsOf(results[o].meanOutput1));
        trace.push_back(bitsOf(results[o].meanOutput2));
      }
      for (auto& o : population.organisms) {
        trace.push_back(bitsOf(o->fitness));
        trace.push_back(static_cast<uint32_t>(o->age));
      }
      nextEpoch(random, population);
    }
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

// More candidates than one wave's outputs hold (2^22 floats): 140,000 over one
// block of Samples go in two waves, each later wave naming the earlier ones
// alive; every candidate scores as its row does plainly, with the cache and
// without it, and so when a WeightMaker gives the weights wave by wave (each
// candidate asked for once, in order) and the caller keeps the hashes.
TEST(BatchScoring, CandidatesBeyondOneWaveScoreAsOneByOne) {
  Fixture f;
  makeFixture(f, {3, 2, 1}, 24, 5);
  Random random{7};
  const std::vector<std::vector<float>> rows = randomWeightRows(f.network, {3, 2, 1}, 7, random);
  const std::vector<EvaluationResult> plain = plainScores(f.network, f.set, rows, 0);
  constexpr size_t count = 140000;
  std::vector<const float*> candidates(count);
  for (size_t o = 0; o < count; ++o) candidates[o] = rows[(o * 5) % rows.size()].data();
  for (bool cache : {false, true}) {
    ScorerSettings settings;
    settings.threads = 3;
    settings.neuronCache = cache;
    settings.cacheUse = NeuronCacheUse::always;
    BatchScorer scorer;
    configureScorer(scorer, settings);
    std::vector<EvaluationResult> fast(count);
    scoreWeightRows(scorer, f.network, f.set, 0.5f, 0, candidates.data(), count, fast.data());
    for (size_t o = 0; o < count; ++o) {
      expectSame(plain[(o * 5) % rows.size()], fast[o], o);
      if (::testing::Test::HasFailure()) return;
    }

    std::vector<uint64_t> hashes(count * 2);
    std::vector<uint64_t*> hashRows(count);
    for (size_t o = 0; o < count; ++o) hashRows[o] = hashes.data() + 2 * o;
    size_t madeUpTo = 0;
    const WeightMaker make = [&](size_t first, size_t n, float* const* out) {
      EXPECT_EQ(first, madeUpTo);
      madeUpTo = first + n;
      for (size_t o = 0; o < n; ++o) {
        std::copy(candidates[first + o], candidates[first + o] + f.network.weights.size(), out[o]);
      }
    };
    BatchScorer madeScorer;
    configureScorer(madeScorer, settings);
    std::vector<EvaluationResult> made(count);
    scoreWeightRows(madeScorer, f.network, f.set, 0.5f, 0, nullptr, count, made.data(), nullptr, 0,
                    NeuronHashes{hashRows.data(), nullptr}, &make);
    EXPECT_EQ(madeUpTo, count);
    for (size_t o = 0; o < count; ++o) {
      expectSame(plain[(o * 5) % rows.size()], made[o], o);
      if (::testing::Test::HasFailure()) return;
    }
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
        seen[i] += 1;
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1);
    }
  }
}

// A process confined to some processors (taskset, a batch system, an MPI
// launcher's binding) starts no more threads than it may run on.
TEST(WorkerPool, HardwareThreadsFollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(hardwareThreads(), CPU_COUNT(&before));
  EXPECT_LE(hardwareThreads(), onlineProcessors());
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(hardwareThreads(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(NeuronCache, HitsNeedEqualBitsAndDeadNeuronsGiveTheirSlotsBack) {
  NeuronCache cache;
  const size_t floats = 64;
  // A slot is the key's cache line and the outputs; the table of 8 places
  // (and its scratch) is counted in the budget too.
  const size_t slotBytes = (16 + floats) * sizeof(float);
  const size_t table = 8 * sizeof(NeuronPlace) * 3 / 2;
  resetNeuronCache(cache, 3 * slotBytes + table, floats, 3);  // three slots
  const float a[] = {1, 2, 3};
  const float b[] = {1, 2, 4};
  const float negativeZero[] = {1, 2, -0.0f};
  const float zero[] = {1, 2, 0.0f};
  beginNeuronPass(cache);
  // Two different rows under one hash value: only the equal one hits.
  float* ea = addNeuron(cache, a, 3, 42);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(findNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(findNeuron(cache, a, 3, 42), ea);
  EXPECT_EQ(findNeuron(cache, a, 2, 42), nullptr);
  EXPECT_EQ(findNeuron(cache, a, 3, 43), nullptr);  // the hash must match too
  // Bits, not values: -0.0 and 0.0 are different neurons.
  ASSERT_NE(addNeuron(cache, zero, 3, 7), nullptr);
  EXPECT_EQ(findNeuron(cache, negativeZero, 3, 7), nullptr);
  ASSERT_NE(addNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(addNeuron(cache, negativeZero, 3, 7), nullptr);  // the budget is full
  EXPECT_EQ(neuronCacheBytes(cache), 3 * slotBytes + table);

  // Next pass: only a is named alive; b and zero give their slots back.
  beginNeuronPass(cache);
  EXPECT_EQ(findNeuron(cache, a, 3, 42), ea);
  dropDeadNeurons(cache);
  EXPECT_EQ(cache.entries, 1u);
  EXPECT_EQ(findNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(findNeuron(cache, zero, 3, 7), nullptr);
  EXPECT_EQ(findNeuron(cache, a, 3, 42), ea);  // still found after the table was rebuilt
  float* reused = addNeuron(cache, negativeZero, 3, 7);
  ASSERT_NE(reused, nullptr);
  EXPECT_NE(reused, ea);
  EXPECT_NE(addNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(neuronCacheBytes(cache), 3 * slotBytes + table);  // the slab did not grow
  EXPECT_EQ(reinterpret_cast<uintptr_t>(reused) % 64, 0u);
  EXPECT_EQ(cache.peakBytes, 3 * slotBytes + table);

  // Naming alive by hash alone keeps the first entry of that hash (a's); the
  // other of the same hash (b) and the one not named go.
  beginNeuronPass(cache);
  keepNeuronAlive(cache, 42);
  keepNeuronAlive(cache, 99);  // no such entry: nothing happens
  dropDeadNeurons(cache);
  EXPECT_EQ(cache.entries, 1u);
  EXPECT_EQ(findNeuron(cache, a, 3, 42), ea);
  EXPECT_EQ(findNeuron(cache, b, 3, 42), nullptr);
  EXPECT_EQ(findNeuron(cache, negativeZero, 3, 7), nullptr);
}

// Many rows under few hash values, taken and given back over many passes: the
// table finds every live row by its bits, never a dead or different one, and
// its memory stays within the budget while it grows.
TEST(NeuronCache, CollidingRowsOverManyPassesAreFoundByTheirBits) {
  NeuronCache cache;
  const int32_t length = 5;
  const size_t floats = 32;
  const size_t budget = 200 * (16 + floats) * sizeof(float) + 1024 * sizeof(NeuronPlace);
  resetNeuronCache(cache, budget, floats, length);
  std::mt19937 rng(3);
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 400; ++i) {
    std::vector<float> row(length);
    for (float& w : row) w = static_cast<float>(rng() % 7);
    rows.push_back(row);
  }
  std::vector<float*> outputs(rows.size(), nullptr);
  for (int pass = 0; pass < 60; ++pass) {
    beginNeuronPass(cache);
    // A random half of the rows is wanted; the others die.
    std::vector<size_t> wanted;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rng() % 2 == 0) wanted.push_back(i);
    }
    for (size_t i : wanted) {
      if (outputs[i] != nullptr) {
        EXPECT_EQ(findNeuron(cache, rows[i].data(), length, i % 5), outputs[i]);
      }
    }
    dropDeadNeurons(cache);
    std::vector<float*> now(rows.size(), nullptr);
    for (size_t i : wanted) {
      float* found = findNeuron(cache, rows[i].data(), length, i % 5);
      if (found == nullptr) found = addNeuron(cache, rows[i].data(), length, i % 5);
      now[i] = found;
      if (found != nullptr) found[0] = static_cast<float>(i);  // an output that tells whose it is
    }
    outputs = now;
    for (size_t i = 0; i < rows.size(); ++i) {
      float* found = findNeuron(cache, rows[i].data(), length, i % 5);
      // Equal rows under one hash are one entry: whichever of them took it.
      if (found != nullptr) {
        EXPECT_EQ(rows[static_cast<size_t>(found[0])], rows[i]);
      }
      if (outputs[i] != nullptr) {
        EXPECT_EQ(found, outputs[i]);
      }
    }
    ASSERT_LE(neuronCacheBytes(cache), budget);
  }
  EXPECT_LE(cache.peakBytes, budget);
}

// Shares of one set scored one after another, the running tallies handed from
// share to share through a queue as processes hand them on: the last share's
// results equal one scorer's over the whole set, bit for bit, for share counts
// that do and do not divide the slots, and more shares than Samples.
TEST(BatchScoring, SharesRelayingTheirTalliesEqualOneScorer) {
  for (size_t samples : {size_t{301}, size_t{7}}) {
    Fixture f;
    makeFixture(f, {9, 4, 1}, samples, 3);
    Random random{5};
    const std::vector<std::vector<float>> rows = randomWeightRows(f.network, {9, 4, 1}, 19, random);
    const std::vector<const float*> candidates = pointers(rows);
    const std::vector<EvaluationResult> plain = plainScores(f.network, f.set, rows, 0);
    for (int shares : {1, 2, 3, 5, 11}) {
      SCOPED_TRACE(::testing::Message() << samples << " slots, " << shares << " shares");
      std::vector<std::vector<ScoreTally>> queues(static_cast<size_t>(shares));
      std::vector<EvaluationResult> last(candidates.size());
      for (int share = 0; share < shares; ++share) {
        BatchScorer scorer;
        ScorerSettings settings;
        settings.threads = 2;
        configureScorer(scorer, settings);
        scorer.relay.share = share;
        scorer.relay.shares = shares;
        size_t taken = 0;
        scorer.relay.receive = [&, share](ScoreTally* tallies, size_t count) {
          std::vector<ScoreTally>& from = queues[static_cast<size_t>(share - 1)];
          ASSERT_LE(taken + count, from.size());
          std::copy(from.begin() + static_cast<std::ptrdiff_t>(taken),
                    from.begin() + static_cast<std::ptrdiff_t>(taken + count), tallies);
          taken += count;
        };
        scorer.relay.send = [&, share](const ScoreTally* tallies, size_t count) {
          queues[static_cast<size_t>(share)].insert(queues[static_cast<size_t>(share)].end(), tallies, tallies + count);
        };
        scorer.relay.shareResults = [](EvaluationResult*, size_t) {};
        std::vector<EvaluationResult> results(candidates.size());
        scoreWeightRows(scorer, f.network, f.set, 0.5f, 0, candidates.data(), candidates.size(), results.data());
        if (share == shares - 1) last = results;
      }
      for (size_t o = 0; o < candidates.size(); ++o) expectSame(plain[o], last[o], o);
    }
  }
}

// The scorer's own choice of the cache, pass by pass: a pass with the cache
// timed on its second in a row, one without on its own, then the faster per
// candidate, the other tried after an interval that doubles while the choice
// holds (and is longer where the other way is much slower), and a change in
// the times turns the choice and starts the interval again.
TEST(CacheTimer, TakesTheFasterWayAndTriesTheOtherNowAndThen) {
  CacheTimer timer;
  // Runs `passes` passes, the cache's taking `withCache` seconds a candidate and
  // the others `without`; returns the ways taken (1 with the cache).
  auto run = [&](int passes, double withCache, double without) {
    std::string ways;
    for (int i = 0; i < passes; ++i) {
      const bool cached = nextPassCaches(timer);
      ways += cached ? '1' : '0';
      timePass(timer, cached, 10 * (cached ? withCache : without), 10);
    }
    return ways;
  };
  // With, with (timed), without (timed), then the faster: without; trials of
  // the cache after 8, 32 (twice the ratio's 32 passes), 64 and 64 passes.
  EXPECT_EQ(run(3, 0.2, 0.1), "110");
  EXPECT_EQ(timer.seconds[1], 0.2);
  EXPECT_EQ(timer.seconds[0], 0.1);
  EXPECT_EQ(run(8 + 2 + 32 + 2, 0.2, 0.1), std::string(8, '0') + "11" + std::string(32, '0') + "11");
  EXPECT_EQ(run(64 + 2 + 64 + 2, 0.2, 0.1), std::string(64, '0') + "11" + std::string(64, '0') + "11");
  // The cache has come to pay: the next trial turns the choice, and the
  // interval starts again (one pass without it after 8 and 32 passes).
  EXPECT_EQ(run(64 + 2, 0.05, 0.1), std::string(64, '0') + "11");
  EXPECT_EQ(run(8 + 1 + 32 + 1, 0.05, 0.1), std::string(8, '1') + "0" + std::string(32, '1') + "0");
  // Ten times faster with the cache: a trial costs nine passes' worth, so the
  // next comes after 32 * 9 passes, and no interval passes longestInterval.
  EXPECT_EQ(run(64 + 1, 0.01, 0.1), std::string(64, '1') + "0");
  EXPECT_EQ(run(288 + 1, 0.01, 0.1), std::string(288, '1') + "0");
  EXPECT_EQ(run(288 + 1, 0.0001, 0.1), std::string(288, '1') + "0");
  EXPECT_EQ(timer.interval, CacheTimer::longestInterval);
  EXPECT_EQ(run(1024 + 1, 0.0001, 0.1), std::string(1024, '1') + "0");
  timePass(timer, false, 1.0, 0);  // a pass without candidates tells nothing
  EXPECT_EQ(timer.seconds[0], 0.1);
}

// While a pass with the cache misses far less than the one before it, the
// cache is still filling with the neurons of Organisms scored without it: its
// time is not yet what the cache costs, and one more pass takes it (at most
// longestSettling in a row).
TEST(CacheTimer, TakesTheCacheWhileItsMissesFall) {
  CacheTimer timer;
  // (cached, misses) per pass; each pass with the cache takes 0.2 s a candidate, without 0.1.
  auto pass = [&](double misses) {
    const bool cached = nextPassCaches(timer);
    timePass(timer, cached, cached ? 2.0 : 1.0, 10, cached ? misses : -1.0);
    return cached ? '1' : '0';
  };
  std::string ways;
  for (double misses : {1.0, 0.6, 0.4, 0.38, 0.37}) ways += pass(misses);
  // Falling by more than a tenth on the second pass and the third, not on the
  // fourth: then the way without the cache is timed.
  EXPECT_EQ(ways, "11110");
  // A stretch whose misses keep falling stops after longestSettling extra passes.
  CacheTimer falling;
  std::string fallingWays;
  double misses = 1.0;
  for (int i = 0; i < 12; ++i, misses *= 0.5) {
    const bool cached = nextPassCaches(falling);
    fallingWays += cached ? '1' : '0';
    timePass(falling, cached, cached ? 2.0 : 1.0, 10, cached ? misses : -1.0);
  }
  EXPECT_EQ(fallingWays.substr(0, 2 + CacheTimer::longestSettling + 1),
            std::string(2 + CacheTimer::longestSettling, '1') + "0");
}

// A pass too short to time (here 20 candidates of 45 weights over 300 slots)
// uses the cache without asking the timer, once something is kept; a pass of
// enough work (200 candidates) is timed. The results stay the plain path's.
TEST(BatchScoring, ShortPassesCacheWithoutTimingLongOnesAreTimed) {
  Fixture f;
  makeFixture(f, {9, 4, 1}, 300, 11);
  Random random{17};
  const std::vector<std::vector<float>> rows = randomWeightRows(f.network, {9, 4, 1}, 240, random);
  const std::vector<const float*> all = pointers(rows);
  const std::vector<EvaluationResult> plain = plainScores(f.network, f.set, rows, 0);
  BatchScorer scorer;
  ScorerSettings settings;
  settings.threads = 2;
  configureScorer(scorer, settings);
  std::vector<EvaluationResult> results(all.size());
  // The first pass keeps nothing: no lookups. The second, short, looks every
  // neuron up and leaves the timer alone.
  scoreWeightRows(scorer, f.network, f.set, 0.5f, 0, all.data(), 20, results.data());
  EXPECT_EQ(scorer.cache.lookups, 0u);
  scoreWeightRows(scorer, f.network, f.set, 0.5f, 0, all.data() + 20, 20, results.data() + 20, all.data(), 20);
  EXPECT_EQ(scorer.cache.lookups, 20u * 4u);
  EXPECT_EQ(scorer.cacheTimer.last, -1);
  scoreWeightRows(scorer, f.network, f.set, 0.5f, 0, all.data() + 40, 200, results.data() + 40, all.data(), 40);
  EXPECT_EQ(scorer.cacheTimer.last, 1);
  for (size_t o = 0; o < all.size(); ++o) expectSame(plain[o], results[o], o);
}
