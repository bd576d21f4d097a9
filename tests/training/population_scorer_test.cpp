// The scorer of a population against applyOrganism and evaluateNetwork on each
// living Organism's own genes, through epochs of births and culling: a row that
// went to the wrong Organism, or was reused while its Organism lived, shows as
// figures that differ from that Organism's own.
#include "training/population_scorer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "genetic/population.h"
#include "net/fitness.h"
#include "net/propagate.h"
#include "support/builders.h"
#include "support/float_bits.h"
#include "training/organism_weights.h"

namespace {

struct Fixture {
  Network network;
  OwnedSet data;
};

void makeFixture(Fixture& f) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  f.network = networkOf({4, 3, 1});
  for (int i = 0; i < 70; ++i) {
    const int32_t label = 1 + i % 2;
    std::vector<float> values;
    for (int k = 0; k < 4; ++k) values.push_back(noise(rng) + (label == 1 ? 0.5f * static_cast<float>(k) : 0.0f));
    addSample(f.data, values, label);
  }
}

EvaluationResult ownResult(const Fixture& f, const Organism& organism) {
  Network network = f.network;
  applyOrganism(network, organism);
  std::vector<float> work(propagateWorkSize(network));
  EvaluationResult result;
  evaluateNetwork(network, f.data.set, 0.5f, 0, work.data(), result);
  return result;
}

TEST(PopulationScorer, EveryLivingOrganismKeepsItsOwnScoresAndTheDeadLeaveTheirRows) {
  Fixture f;
  makeFixture(f);
  const int32_t sizes[] = {4, 3, 1};
  const ScoringTarget target{&f.network, &f.data.set, 0.5f, 0};
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "batches");
    Random random;
    Population population = createPopulation(random, 8, 3, sizes, 77);
    PopulationScorer scorer;
    scorer.plain = plain;
    ScorerSettings settings;
    settings.threads = 2;
    if (!plain) startPopulationScorer(scorer, settings, TallyRelay{}, target, population, 8);
    size_t mostAlive = 0;
    for (int epoch = 0; epoch < 15; ++epoch) {
      const PassFigures figures = scorePopulation(scorer, population, target);
      mostAlive = std::max(mostAlive, population.organisms.size());
      std::set<int32_t> slots;
      float sum1 = 0.0f;
      float sum2 = 0.0f;
      for (const auto& organism : population.organisms) {
        const EvaluationResult own = ownResult(f, *organism);
        const ClassMeans means = scoredMeans(scorer, *organism);
        EXPECT_EQ(bitsOf(organism->fitness), bitsOf(own.fitness)) << "epoch " << epoch;
        EXPECT_EQ(bitsOf(means.mean1), bitsOf(own.meanOutput1)) << "epoch " << epoch;
        EXPECT_EQ(bitsOf(means.mean2), bitsOf(own.meanOutput2)) << "epoch " << epoch;
        EXPECT_TRUE(slots.insert(organism->slot).second) << "two Organisms share slot " << organism->slot;
        sum1 = sum1 + own.meanOutput1;
        sum2 = sum2 + own.meanOutput2;
      }
      const float count = static_cast<float>(population.organisms.size());
      EXPECT_EQ(bitsOf(figures.population.mean1), bitsOf(sum1 / count));
      EXPECT_EQ(bitsOf(figures.population.mean2), bitsOf(sum2 / count));
      const Organism* best = population.organisms.front().get();
      for (const auto& organism : population.organisms) {
        if (organism->fitness > best->fitness) best = organism.get();
      }
      EXPECT_EQ(figures.best, best);
      EXPECT_EQ(bitsOf(figures.bestMeans.mean1), bitsOf(scoredMeans(scorer, *best).mean1));
      nextEpoch(random, population);
    }
    // The newborns take the rows the dead left: never more rows than were alive at once.
    EXPECT_EQ(scorer.rows.size(), mostAlive);
  }
}

TEST(PopulationScorer, ACopyIsScoredAsANewOrganism) {
  Fixture f;
  makeFixture(f);
  const int32_t sizes[] = {4, 3, 1};
  const ScoringTarget target{&f.network, &f.data.set, 0.5f, 0};
  Random random;
  Population population = createPopulation(random, 4, 3, sizes, 5);
  PopulationScorer scorer;
  ScorerSettings settings;
  settings.threads = 1;
  startPopulationScorer(scorer, settings, TallyRelay{}, target, population, 4);
  scorePopulation(scorer, population, target);
  // A newborn that carries a survivor's slot (a plain copy of the Organism, with
  // a gene changed) gets a row of its own, and the survivor keeps its figures.
  for (auto& organism : population.organisms) organism->age = 1;
  auto twin = std::make_unique<Organism>(*population.organisms.front());
  twin->genes.back() = makeGene(3, 7);
  twin->age = 0;
  const Organism& original = *population.organisms.front();
  const ClassMeans before = scoredMeans(scorer, original);
  population.organisms.push_back(std::move(twin));
  scorePopulation(scorer, population, target);
  const Organism& copy = *population.organisms.back();
  EXPECT_NE(copy.slot, original.slot);
  EXPECT_EQ(bitsOf(scoredMeans(scorer, original).mean1), bitsOf(before.mean1));
  EXPECT_EQ(bitsOf(scoredMeans(scorer, copy).mean1), bitsOf(ownResult(f, copy).meanOutput1));
  EXPECT_EQ(bitsOf(copy.fitness), bitsOf(ownResult(f, copy).fitness));
}

}  // namespace
