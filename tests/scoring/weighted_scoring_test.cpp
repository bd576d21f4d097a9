// The weighted fitness: each Sample's weight in the squared errors, the error
// count and the confusion counts. Weights of 1 give the unweighted scores bit
// for bit, and the block scorer gives the plain path's weighted scores, on every
// kernel, thread count and cache setting and through a relay of shares.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/organism.h"
#include "net/fitness.h"
#include "net/propagate.h"
#include "platform/random.h"
#include "scoring/batch_scoring.h"
#include "support/builders.h"
#include "support/float_bits.h"
#include "support/kernels.h"
#include "training/population_scorer.h"

namespace {

// Two classes (class 2 first), a few unlabelled Samples and empty slots.
struct Fixture {
  // Supplies the layout only: plain overwrites the weights of a copy for each candidate, and fast
  // passes the candidates' weights separately.
  Network network;
  OwnedSet data;
  // Bound to this object's own data, so a copied Fixture would still point at the original's set.
  DataSet& set = data.set;
  std::vector<std::vector<float>> rows;  // candidate weights

  Fixture(const std::vector<int32_t>& sizes, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    network = networkOf(sizes, 0, 1);
    for (size_t i = 0; i < count; ++i) {
      // Slots 4, 33, 62 and so on stay empty and draw no noise, so a scorer has to step over null
      // entries in the middle of the set.
      if (i % 29 == 4) {
        addEmptySlot(data);
        continue;
      }
      // Even slots get label 2 and odd ones label 1, except that slots 3, 46, 89 and so on get 0.
      // Slot 0 gives 1 + 1 % 2 = 2, so label 2 comes first in the set's labels.
      const int32_t label = i % 43 == 3 ? 0 : static_cast<int32_t>(1 + (i * 5 + 1) % 2);
      std::vector<float> values;
      // The 0.5 shift of class 1 lets the inputs say something about the class instead of being
      // pure noise.
      for (int32_t k = 0; k < sizes[0]; ++k) values.push_back(noise(rng) + (label == 1 ? 0.5f : 0.0f));
      addSample(data, std::move(values), label);
    }
    Random random{seed};
    const BreedingRates rates{2, 3};
    std::vector<Organism> organisms;
    for (int i = 0; i < 4; ++i) {
      organisms.push_back(createOrganism(random, static_cast<int32_t>(sizes.size()), sizes.data()));
    }
    // Parents come from the first four organisms only, paired in a ring (0 with 1, up to 3 with
    // 0), which makes 16 candidates in all.
    for (int i = 0; i < 12; ++i) organisms.push_back(breed(random, rates, organisms[i % 4], organisms[(i + 1) % 4]));
    for (const Organism& o : organisms) {
      rows.emplace_back(network.weights.size());
      organismWeights(network, o, rows.back().data());
    }
  }

  // Gives every Sample weight(slot) and marks the set weighted (or not).
  template <typename Weight>
  void weigh(bool weighted, Weight weight) {
    set.weighted = weighted;
    for (size_t i = 0; i < set.entries.size(); ++i) {
      // The callback gets the slot number, with empty slots counted, so a Sample's weight depends
      // on its place in entries.
      if (set.entries[i] != nullptr) set.entries[i]->weight = weight(i);
    }
  }

  // The reference path: scores one candidate at a time with evaluateNetwork. It works on a copy of
  // the network because each candidate's weights have to be installed first.
  std::vector<EvaluationResult> plain(int32_t measure) const {
    Network copy = network;
    std::vector<float> work(propagateWorkSize(copy));
    std::vector<EvaluationResult> results(rows.size());
    for (size_t o = 0; o < rows.size(); ++o) {
      copy.weights = rows[o];
      evaluateNetwork(copy, set, 0.5f, measure, work.data(), results[o]);
    }
    return results;
  }

  // Scores all candidates in one call, passing pointers into rows. The scorer belongs to the
  // caller, so a test can call again with the state an earlier call left in it.
  std::vector<EvaluationResult> fast(BatchScorer& scorer, int32_t measure) const {
    std::vector<const float*> candidates;
    for (const std::vector<float>& row : rows) candidates.push_back(row.data());
    std::vector<EvaluationResult> results(rows.size());
    scoreWeightRows(scorer, network, set, 0.5f, measure, candidates.data(), candidates.size(), results.data());
    return results;
  }
};

// Floats are compared as bit patterns, so equal NaNs match and 0.0 differs from -0.0. A size
// mismatch returns before any element of b is read.
void expectSame(const std::vector<EvaluationResult>& a, const std::vector<EvaluationResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t o = 0; o < a.size(); ++o) {
    EXPECT_EQ(bitsOf(a[o].fitness), bitsOf(b[o].fitness)) << "candidate " << o;
    EXPECT_EQ(bitsOf(a[o].meanOutput1), bitsOf(b[o].meanOutput1)) << "candidate " << o;
    EXPECT_EQ(bitsOf(a[o].meanOutput2), bitsOf(b[o].meanOutput2)) << "candidate " << o;
    EXPECT_EQ(bitsOf(a[o].statistics.accuracy), bitsOf(b[o].statistics.accuracy)) << "candidate " << o;
    EXPECT_EQ(a[o].counts.TP, b[o].counts.TP) << "candidate " << o;
    EXPECT_EQ(a[o].counts.FP, b[o].counts.FP) << "candidate " << o;
  }
}

// Gives four settings for each available kernel level (1 or 3 threads, neuron cache off or on),
// then one that changes nothing but the thread count from the defaults.
std::vector<ScorerSettings> variants() {
  std::vector<ScorerSettings> list;
  for (const BatchKernels* kernels : availableKernels()) {
    for (int32_t threads : {1, 3}) {
      for (bool cache : {false, true}) {
        ScorerSettings s;
        s.kernels = kernels;
        s.threads = threads;
        s.neuronCache = cache;
        s.cacheUse = NeuronCacheUse::always;
        list.push_back(s);
      }
    }
  }
  ScorerSettings asRunsUseIt;
  asRunsUseIt.threads = 2;
  list.push_back(asRunsUseIt);
  return list;
}

// Slot 1 weighs 0.375 + 0.125 = 0.5 and slot 6 weighs 2.375. Slot 35 weighs 0, since 35 % 7 is 0
// and 35 % 11 is 2, so a Sample without any weight is covered too. All values are multiples of 1/8
// and thus exact in float.
float uneven(size_t slot) { return static_cast<float>(slot % 7) * 0.375f + (slot % 11 == 2 ? 0.0f : 0.125f); }

constexpr int32_t measures[] = {0, 1, 2, 4, 5, 6, 8};

}  // namespace

TEST(WeightedFitness, WorkedExampleWeighsTheFitnessButNotTheReport) {
  // Outputs 0.8 and 0.6 of class 1 (weights 2, 1), 0.3 and 0.55 of class 2 (1, 3), TH 0.5.
  OwnedSet owned;
  addSample(owned, {0.8f}, 1).weight = 2.0f;
  addSample(owned, {0.6f}, 1).weight = 1.0f;
  addSample(owned, {0.3f}, 2).weight = 1.0f;
  addSample(owned, {0.55f}, 2).weight = 3.0f;
  owned.set.weighted = true;
  Network network = networkOf({1, 1}, 0, 0);
  // With these weights the output equals the single input, so the values added above are
  // themselves the outputs being scored.
  network.weights = {0.0f, 1.0f};
  std::vector<float> work(propagateWorkSize(network));
  auto score = [&](int32_t measure) {
    EvaluationResult r;
    evaluateNetwork(network, owned.set, 0.5f, measure, work.data(), r);
    return r;
  };
  // Weighted: TP 3, FN 0, TN 1, FP 3 of the weight 7.
  const EvaluationResult accuracy = score(1);
  // The correct weight is TP 3 + TN 1 = 4 out of 7.
  EXPECT_EQ(accuracy.fitness, 4.0f / 7.0f);
  // Sensitivity is 3 / 3 = 1 and specificity 1 / 4 = 0.25, so the result is 0.5.
  EXPECT_EQ(score(2).fitness, powf(1.0f * 0.25f, 0.5f));
  // Recall is 1 and precision 3 / 6 = 0.5, which gives about 0.667.
  EXPECT_EQ(score(6).fitness, 2.0f * 1.0f * 0.5f / (1.0f + 0.5f));
  // The targets are 0.9 for class 1 and 0.1 for class 2.
  const float d[] = {0.9f - 0.8f, 0.9f - 0.6f, 0.1f - 0.3f, 0.1f - 0.55f};
  float sumSq = 0.0f;
  const float w[] = {2.0f, 1.0f, 1.0f, 3.0f};
  // Same order of Samples and same grouping as the fitness must use, because the comparison below
  // is exact and float rounding depends on both. The sum is about 0.7575, so the fitness is about
  // 9.24.
  for (int i = 0; i < 4; ++i) sumSq += w[i] * (d[i] * d[i]);
  EXPECT_EQ(score(0).fitness, 1.0f / (sumSq / 7.0f));
  // The report, the counts and the class means count Samples.
  EXPECT_EQ(accuracy.counts.TP, 2);
  EXPECT_EQ(accuracy.counts.FP, 1);
  // Three of the four Samples are right; only the 0.55 of class 2 lies on the wrong side of TH.
  EXPECT_EQ(accuracy.statistics.accuracy, 75.0f);
  EXPECT_EQ(accuracy.meanOutput1, (0.8f + 0.6f) / 2.0f);
}

TEST(WeightedFitness, WeightsOfOneGiveTheUnweightedScoresOnEveryPath) {
  Fixture f({6, 4, 1}, 260, 7);
  for (int32_t measure : measures) {
    SCOPED_TRACE(::testing::Message() << "measure " << measure);
    f.weigh(false, [](size_t) { return 1.0f; });
    const std::vector<EvaluationResult> unweighted = f.plain(measure);
    f.weigh(true, [](size_t) { return 1.0f; });
    // From here on the set stays marked as weighted, so the block scorer runs below take the
    // weighted path against the unweighted baseline.
    expectSame(unweighted, f.plain(measure));
    for (const ScorerSettings& settings : variants()) {
      SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                        << " threads " << settings.threads << " cache " << settings.neuronCache);
      // A new scorer for each setting keeps anything built under one setting from hiding a fault
      // in the next.
      BatchScorer scorer;
      configureScorer(scorer, settings);
      expectSame(unweighted, f.fast(scorer, measure));
    }
  }
}

TEST(WeightedFitness, TheBlockScorerGivesThePlainWeightedScores) {
  Fixture f({6, 4, 1}, 260, 8);
  for (int32_t measure : measures) {
    SCOPED_TRACE(::testing::Message() << "measure " << measure);
    f.weigh(false, [](size_t) { return 1.0f; });
    const std::vector<EvaluationResult> unweighted = f.plain(measure);
    f.weigh(true, uneven);
    const std::vector<EvaluationResult> weighted = f.plain(measure);
    if (measure != 2) {  // sqrt(se*sp) takes each class's own ratios: these weights move it too
      // Guards against an empty comparison: if the plain path ignored the weights, agreement with
      // it would prove nothing about them.
      bool moved = false;
      for (size_t o = 0; o < weighted.size(); ++o) moved = moved || weighted[o].fitness != unweighted[o].fitness;
      EXPECT_TRUE(moved) << "the weights changed no fitness";
    }
    for (const ScorerSettings& settings : variants()) {
      SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                        << " threads " << settings.threads << " cache " << settings.neuronCache);
      BatchScorer scorer;
      configureScorer(scorer, settings);
      // The second pass meets the scorer as the first left it, so results that rest on kept state
      // are checked as well.
      for (int pass = 0; pass < 2; ++pass) expectSame(weighted, f.fast(scorer, measure));
      // A set scored unweighted after the weighted one builds its inputs again.
      f.set.weighted = false;
      expectSame(unweighted, f.fast(scorer, measure));
      // Only the flag was switched; the uneven weights stayed in the Samples. It has to be set
      // again because the next setting is compared with the weighted scores first.
      f.set.weighted = true;
    }
  }
}

TEST(WeightedFitness, SharesRelayingWeightedTalliesEqualOneScorer) {
  Fixture f({5, 3, 1}, 150, 9);
  f.weigh(true, uneven);
  const std::vector<EvaluationResult> plain = f.plain(0);
  for (int shares : {2, 3, 7}) {
    SCOPED_TRACE(::testing::Message() << shares << " shares");
    // Queue s holds what share s sends and share s + 1 receives. The shares run one after another,
    // so a queue is complete before its reader starts.
    std::vector<std::vector<ScoreTally>> queues(static_cast<size_t>(shares));
    std::vector<EvaluationResult> last;
    for (int share = 0; share < shares; ++share) {
      BatchScorer scorer;
      ScorerSettings settings;
      settings.threads = 2;
      configureScorer(scorer, settings);
      scorer.relay.share = share;
      scorer.relay.shares = shares;
      // Read position in the previous share's queue, which may be taken in several pieces.
      size_t taken = 0;
      // Share 0 has no predecessor, so this must not be called for it: share - 1 would index
      // outside queues. Neither callback takes a lock, so both rely on being called one at a time
      // and in order.
      scorer.relay.receive = [&, share](ScoreTally* tallies, size_t count) {
        const std::vector<ScoreTally>& from = queues[static_cast<size_t>(share - 1)];
        ASSERT_LE(taken + count, from.size());
        std::copy(from.begin() + static_cast<std::ptrdiff_t>(taken),
                  from.begin() + static_cast<std::ptrdiff_t>(taken + count), tallies);
        taken += count;
      };
      scorer.relay.send = [&, share](const ScoreTally* tallies, size_t count) {
        queues[static_cast<size_t>(share)].insert(queues[static_cast<size_t>(share)].end(), tallies, tallies + count);
      };
      // Results are not passed between shares here; only those of the last share, which ends the
      // chain of tallies, are compared.
      scorer.relay.shareResults = [](EvaluationResult*, size_t) {};
      last = f.fast(scorer, 0);
    }
    expectSame(plain, last);
  }
}
