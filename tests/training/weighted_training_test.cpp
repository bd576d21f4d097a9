// Whole runs from arrays with Sample weights (ArraySource::weights): weights of 1
// give the unweighted run bit for bit, and a weighted run is the same on the
// plain path (one Organism and one Sample at a time) and on the block scorer with
// every kernel, threads and the neuron cache; carving keeps the weights with the
// training Samples and scores the carved sets unweighted.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "support/scorer_variants.h"
#include "support/training.h"
#include "training/orchestration.h"
#include "training/training_run.h"

namespace {

struct Trace {
  std::vector<uint32_t> epochs;  // every figure of every epoch (and its validation pass), as bits
  std::vector<float> finalWeights;
  std::vector<float> bestWeights;
  bool operator==(const Trace& other) const {
    return epochs == other.epochs && finalWeights == other.finalWeights && bestWeights == other.bestWeights;
  }
};

struct Data {
  std::vector<float> class1, class2, weights;
  Data() {
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < 45 * 5; ++i) class1.push_back(noise(rng) + 0.8f);
    for (int i = 0; i < 70 * 5; ++i) class2.push_back(noise(rng));
    for (int i = 0; i < 45 + 70; ++i) weights.push_back(i < 45 ? 2.5f : static_cast<float>(i % 4) * 0.5f);
  }
};

Trace train(const Data& data, const float* weights, bool plain, const ScorerSettings& scoring) {
  TrainingRun run;
  run.random.state = 99;
  run.seedClock = [] { return 99u; };
  run.settings.epochs = 40;
  run.settings.populationSize = 16;
  run.settings.mutationChance = 5;
  run.settings.normalization = 1;
  run.plainScoring = plain;
  run.scoring = scoring;
  ArraySource source;
  source.class1 = RowBlock{data.class1.data(), 45, 5, nullptr};
  source.class2 = RowBlock{data.class2.data(), 70, 5, nullptr};
  source.validation.kind = CheckRowsKind::carve;
  source.network = networkOf({5, 4, 1});
  source.network.status = networkRandomWeights;
  source.weights = weights;
  Trace trace;
  const TrainingObserver observer = recordEpochFigures(trace.epochs);
  const Result<TrainingResult> result = runTrainingSteps(run, source, MemorySink{}, observer);
  EXPECT_TRUE(result);
  if (!result) return trace;
  EXPECT_TRUE(run.training.weighted == (weights != nullptr));
  EXPECT_FALSE(run.validation.weighted);  // the carved set is scored unweighted
  if (result->network) trace.finalWeights = result->network->weights;
  if (result->bestNetwork) trace.bestWeights = result->bestNetwork->weights;
  return trace;
}

}  // namespace

TEST(WeightedTraining, WeightsOfOneTrainAsNoWeightsOnBothPaths) {
  const Data data;
  const std::vector<float> ones(45 + 70, 1.0f);
  const Trace plain = train(data, nullptr, true, ScorerSettings());
  ASSERT_FALSE(plain.bestWeights.empty());  // validation passes ran
  EXPECT_TRUE(train(data, ones.data(), true, ScorerSettings()) == plain);
  for (const ScorerSettings& settings : scorerVariants()) {
    SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                      << " threads " << settings.threads);
    EXPECT_TRUE(train(data, nullptr, false, settings) == plain);
    EXPECT_TRUE(train(data, ones.data(), false, settings) == plain);
  }
}

TEST(WeightedTraining, AWeightedRunIsTheSameOnBothPaths) {
  const Data data;
  const Trace plain = train(data, data.weights.data(), true, ScorerSettings());
  EXPECT_FALSE(plain == train(data, nullptr, true, ScorerSettings()));  // the weights moved the run
  for (const ScorerSettings& settings : scorerVariants()) {
    SCOPED_TRACE(::testing::Message() << (settings.kernels != nullptr ? settings.kernels->name : "widest")
                                      << " threads " << settings.threads);
    EXPECT_TRUE(train(data, data.weights.data(), false, settings) == plain);
  }
}
