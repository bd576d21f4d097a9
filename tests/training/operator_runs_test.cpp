// Whole runs with the operators beyond the tool's (genetic/operators.h): each
// choice is the same run, bit for bit, on the plain path (one Organism and one
// Sample at a time) and on the block scorer with every kernel, threads and the
// neuron cache; and each choice moves the run away from the tool's operators.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "support/scorer_variants.h"
#include "support/training.h"
#include "training/orchestration.h"

namespace {

// Runs the same training with different operators and scorers and compares the resulting traces.
// train() fills a Trace through the observer and from the result, and choices() supplies the
// operator sets. The test takes the plain path's trace as the reference for each set, checks that
// the set had an effect, and then requires the block scorer to reproduce that trace under each of
// the scorer settings.
struct Trace {
  std::vector<uint32_t> epochs;  // every figure of every epoch (and its validation pass), as bits
  std::vector<float> finalWeights;
  std::vector<float> bestWeights;
  GeneticState genetic;
  bool operator==(const Trace& o) const {
    // The epoch figures are compared as bits, the weights as floats, so here a weight of -0 equals
    // 0 and a NaN makes two traces unequal.
    return epochs == o.epochs && finalWeights == o.finalWeights && bestWeights == o.bestWeights &&
           genetic.stepLevel == o.genetic.stepLevel && genetic.restarts == o.genetic.restarts &&
           genetic.growths == o.genetic.growths;
  }
};

// Class 1 lies around radius 1 and class 2 around radius 0.4, each with noise of 0.15; the third
// column is noise alone and tells nothing of the class.
struct Data {
  std::vector<float> class1, class2;
  Data() {
    // Two rings: a boundary no line draws.
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    for (int i = 0; i < 60; ++i) {
      float a = angle(rng);
      // A braced list is evaluated from left to right, so the three draws from the generator have
      // a fixed order and the data is the same on each build with the same library.
      class1.insert(class1.end(), {std::cos(a) + noise(rng), std::sin(a) + noise(rng), noise(rng)});
    }
    for (int i = 0; i < 80; ++i) {
      float a = angle(rng);
      class2.insert(class2.end(), {0.4f * std::cos(a) + noise(rng), 0.4f * std::sin(a) + noise(rng), noise(rng)});
    }
  }
};

Trace train(const Data& data, const GeneticOperators& operators, bool plain, const ScorerSettings& scoring) {
  TrainingRequest request;
  request.firstSeed = 7;
  request.seedClock = [] { return 7u; };
  request.settings.epochs = 50;
  request.settings.populationSize = 12;
  request.settings.mutationChance = 2;
  request.settings.normalization = 1;
  request.settings.operators = operators;
  request.plainScoring = plain;
  request.scoring = scoring;
  ArraySource source;
  // The counts 60 and 80 and the width 3 repeat the loops in Data and have to be changed together
  // with them.
  source.class1 = RowBlock{data.class1.data(), 60, 3, nullptr};
  source.class2 = RowBlock{data.class2.data(), 80, 3, nullptr};
  source.validation.kind = CheckRowsKind::carve;
  source.network = networkOf({3, 6, 1});
  source.network.status = networkRandomWeights;
  Trace trace;
  // The observer keeps a reference to trace.epochs, so the trace has to be declared first and stay
  // in place until the run ends.
  const TrainingObserver observer = recordEpochFigures(trace.epochs);
  const Result<TrainingResult> result = runTraining(request, source, MemorySink{}, observer);
  EXPECT_TRUE(result);
  if (!result) return trace;
  if (result->network) trace.finalWeights = result->network->weights;
  if (result->bestNetwork) trace.bestWeights = result->bestNetwork->weights;
  trace.genetic = result->genetic;
  return trace;
}

std::vector<std::pair<std::string, GeneticOperators>> choices() {
  std::vector<std::pair<std::string, GeneticOperators>> list;
  // Each entry starts from default operators, so a choice differs from the tool's only in the
  // fields its change sets.
  auto add = [&](const std::string& name, auto change) {
    GeneticOperators ops;
    change(ops);
    list.emplace_back(name, ops);
  };
  add("tournament, elitism 2, uniform", [](GeneticOperators& o) {
    o.selection = Selection::tournament, o.elitism = 2, o.crossover = CrossoverKind::uniform;
  });
  add("step, self-adaptive, grow", [](GeneticOperators& o) {
    o.mutation = MutationKind::step, o.stepRule = StepRule::selfAdaptive, o.stagnation = Stagnation::grow,
    o.patience = 3;
  });
  add("step, one-fifth, restart, tournament 3", [](GeneticOperators& o) {
    o.mutation = MutationKind::step, o.stepRule = StepRule::oneFifth, o.stagnation = Stagnation::restart,
    o.patience = 2, o.selection = Selection::tournament, o.tournamentSize = 3;
  });
  return list;
}

}  // namespace

TEST(OperatorRuns, EachChoiceIsTheSameRunOnEveryPath) {
  const Data data;
  const Trace tool = train(data, GeneticOperators{}, true, ScorerSettings());
  for (const auto& [name, operators] : choices()) {
    SCOPED_TRACE(name);
    const Trace plain = train(data, operators, true, ScorerSettings());
    ASSERT_FALSE(plain.epochs.empty());
    // An operator setting that was silently ignored would give the tool's own run and pass the
    // comparisons below; this catches it.
    EXPECT_FALSE(plain == tool);
    // The next three checks make sure that the mechanism under test really acted. A run that never
    // grew, restarted or moved its step level would prove nothing about carrying that state on
    // other paths.
    if (operators.stagnation == Stagnation::grow) {
      EXPECT_GT(plain.genetic.growths, 0);
    }
    if (operators.stagnation == Stagnation::restart) {
      EXPECT_GT(plain.genetic.restarts, 0);
    }
    if (operators.stepRule == StepRule::oneFifth) {
      EXPECT_NE(plain.genetic.stepLevel, 0);
    }
    for (const ScorerSettings& settings : scorerVariants()) {
      // Settings that leave the kernels null are labelled "widest"; the others carry the name of
      // their kernel.
      SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                        << " threads " << settings.threads);
      EXPECT_TRUE(train(data, operators, false, settings) == plain);
    }
  }
}
