// Runs own all their state: two training runs on two threads at the same time
// tell, and give back, exactly what each tells and gives run alone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "training/orchestration.h"

namespace {

// Compares two training runs made side by side with the same runs made one after the other.
// makeJob() builds the rows and seed, train() turns a job into a list of bits, and the test
// compares lists. The threads share just the constant jobs; request, source, observer and result
// list are local to each call of train(), so a difference points at state shared inside the
// training code.
struct Job {
  std::vector<float> class1;
  std::vector<float> class2;
  int32_t width = 0;
  uint32_t seed = 0;
};

Job makeJob(uint32_t seed, int32_t width, int rows) {
  Job job;
  job.width = width;
  job.seed = seed;
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int i = 0; i < rows * width; ++i) job.class1.push_back(noise(rng) + 1.0f);
  for (int i = 0; i < rows * width; ++i) job.class2.push_back(noise(rng));
  return job;
}

// Every figure the run tells of its epochs, and the final network's weights, as bits.
std::vector<uint32_t> train(const Job& job) {
  TrainingRequest request;
  request.firstSeed = job.seed;
  request.seedClock = [seed = job.seed] { return seed; };
  request.ticks = [] { return int64_t{0}; };
  request.settings.epochs = 40;
  request.settings.populationSize = 16;
  request.settings.mutationChance = 20;
  request.settings.normalization = 1;
  request.scoring.threads = 2;
  // Recovers the row count from the flat array: 300 values of width 5 are 60 rows.
  const int32_t rows = static_cast<int32_t>(job.class1.size()) / job.width;
  ArraySource source;
  source.class1 = RowBlock{job.class1.data(), static_cast<size_t>(rows), job.width, nullptr};
  source.class2 = RowBlock{job.class2.data(), static_cast<size_t>(rows), job.width, nullptr};
  source.validation.kind = CheckRowsKind::carve;
  source.network = networkOf({job.width, 3, 1});
  source.network.status = networkRandomWeights;
  std::vector<uint32_t> told;
  TrainingObserver observer;
  observer.event = [&](const TrainingEvent& event) {
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      for (float figure : {e->mean1, e->mean2, e->meanAge, e->totalFitness, e->bestFitness}) {
        told.push_back(bitsOf(figure));
      }
    }
  };
  const Result<TrainingResult> result = runTraining(request, source, MemorySink{}, observer);
  // A failed run is recorded here and still returns its list, since ASSERT cannot be used in a
  // function with a result.
  EXPECT_TRUE(result);
  if (result && result->network) {
    for (float weight : result->network->weights) told.push_back(bitsOf(weight));
  }
  return told;
}

TEST(ConcurrentRuns, TwoRunsOnTwoThreadsGiveWhatEachGivesAlone) {
  const Job a = makeJob(7, 5, 60);
  const Job b = makeJob(11, 3, 80);
  const std::vector<uint32_t> aloneA = train(a);
  const std::vector<uint32_t> aloneB = train(b);
  // 40 epochs of 5 figures give 200 entries, so more than 200 means that weights were added too.
  // Without this check two empty lists would count as equal.
  ASSERT_GT(aloneA.size(), 40u * 5u);
  // The threads interleave differently from one round to the next, so repeating gives a clash more
  // chances to show.
  for (int round = 0; round < 3; ++round) {
    std::vector<uint32_t> togetherA;
    std::vector<uint32_t> togetherB;
    std::thread first([&] { togetherA = train(a); });
    std::thread second([&] { togetherB = train(b); });
    // Both joins must come before the comparisons, which read the vectors the threads write.
    first.join();
    second.join();
    EXPECT_EQ(togetherA, aloneA) << "round " << round;
    EXPECT_EQ(togetherB, aloneB) << "round " << round;
  }
}

}  // namespace
