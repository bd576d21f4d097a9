#pragma once
// Scoring a population on the training set, pass after pass. The scorer owns a
// row per living Organism under the slot it hands out (Organism::slot): the
// hashes of its first-layer neurons, worked out once when it is born, and the
// class means its scoring gave. Only the newborns' weights are made, into
// buffers reused from pass to pass: the survivors' neurons are named by their
// hashes. Rows of Organisms that died are reused by the newborns, so a pass
// allocates nothing per Organism once the population has reached its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/network.h"
#include "scoring/batch_scoring.h"

struct ScoredRow {
  std::vector<uint64_t> neuronHashes;  // written by the batch scorer when the Organism is born
  float meanOutput1 = 0.0f;            // mean output over the class-1 training Samples
  float meanOutput2 = 0.0f;
  uint64_t pass = 0;  // the last pass that saw its Organism alive; 0: free
};

struct PopulationScorer {
  BatchScorer batch;  // the newborns, against the survivors' cached first layers
  std::vector<ScoredRow> rows;
  std::vector<int32_t> freeRows;
  // The newborns' weights (without the cache, one group of them), reused pass to pass.
  std::vector<std::vector<float>> groupWeights;
  uint64_t pass = 0;
  // Score one Organism and one Sample at a time (applyOrganism, then
  // evaluateNetwork), as the reference the fast path is measured against.
  bool plain = false;
};

// The training set and the figures a scoring pass scores by.
struct ScoringTarget {
  const Network* network = nullptr;  // the run's layout and input coefficients
  const DataSet* training = nullptr;
  float TH = 0.5f;
  int32_t fitness = 0;  // FitnessMeasure code, net/fitness.h
};

struct ClassMeans {
  float mean1 = 0.0f;
  float mean2 = 0.0f;
};

// Returns the Samples of set a process scores: under a relay, those of its share's slots.
size_t scoredSamples(const DataSet& set, const TallyRelay& relay);

// Starts the batch scorer with settings (the cache's budget worked out from the
// data and the population when settings.cacheBytes is 0) and relay. Nothing to
// do once started.
void startPopulationScorer(PopulationScorer& scorer, ScorerSettings settings, const TallyRelay& relay,
                           const ScoringTarget& target, const Population& population, int32_t populationSize);

// What a pass leaves for the epoch: the best Organism (the first with the
// greatest fitness) and its class means, and the population's mean class means.
struct PassFigures {
  const Organism* best = nullptr;
  ClassMeans bestMeans;
  ClassMeans population;
};

// Scores every Organism of age 0 on the training set, storing its fitness in it
// and its class means in its row; older Organisms keep their scores. Any number
// of threads, with or without the cache, gives each the very result applyOrganism
// and evaluateNetwork would. The population must not be empty.
PassFigures scorePopulation(PopulationScorer& scorer, Population& population, const ScoringTarget& target);

// Gives every scored Organism of population (age 1 or more) a row with the class
// means means[i] (one per Organism, in order) as if this scorer had scored it:
// for a population taken from a checkpoint. Call before the first pass.
void adoptScoredPopulation(PopulationScorer& scorer, Population& population, const std::vector<ClassMeans>& means,
                           const Network& network);

// Returns the class means the latest pass that scored organism gave it (zero for one it never scored).
ClassMeans scoredMeans(const PopulationScorer& scorer, const Organism& organism);

// Returns the mean over the population of the Organisms' class means, summed in float32 in order.
ClassMeans populationMeans(const PopulationScorer& scorer, const Population& population);

// Writes the weights applyOrganism would give network into out
// (network.weights.size() floats): the genes over the network's own weights.
void organismWeights(const Network& network, const Organism& organism, float* out);
