#pragma once
// Scoring many Organisms on one training set at once: block forward passes on
// every core, the input layer computed once per data set, and first-hidden-layer
// neuron outputs reused across Organisms that share the neuron's genes. Every
// result equals, bit for bit, applyOrganism followed by evaluateNetwork, whatever
// the thread count and whether the cache is on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/dataset.h"
#include "kernels/kernels.h"
#include "genetic/organism.h"
#include "net/aligned_buffer.h"
#include "net/batch_propagate.h"
#include "net/fitness.h"
#include "net/input_block.h"
#include "net/network.h"
#include "net/neuron_cache.h"
#include "net/worker_pool.h"

struct ScorerSettings {
  int32_t threads = 0;                    // 0: every hardware thread
  bool neuronCache = true;
  size_t cacheBytes = size_t{512} << 20;  // memory budget of the neuron cache
  const BatchKernels* kernels = nullptr;  // nullptr: the widest this CPU runs
};

struct BatchScorer {
  ScorerSettings settings;
  const BatchKernels* kernels = nullptr;
  std::unique_ptr<WorkerPool> pool;
  InputBlock inputs;
  bool inputsBuilt = false;
  BatchShape shape;
  NeuronCache cache;
  bool cacheFits = false;  // cache built for the current inputs and first layer

  // Storage of one wave of Organisms, reused from pass to pass.
  FloatBuffer weights;                  // weightCount per Organism
  FloatBuffer outputs;                  // one row of Sample outputs per Organism
  std::vector<const float*> firstRows;  // cached first-layer outputs, per Organism and neuron
  std::vector<uint8_t> cached;          // Organism reads its first layer from the cache
  FloatBuffer pendingWeights;           // weight rows of the neurons to compute this wave
  std::vector<NeuronEntry*> pendingEntries;
  std::vector<BlockScratch> scratch;    // one per worker
  std::vector<std::vector<const float*>> rows;  // one per worker
};

// Applies settings: starts the threads and empties the cache.
void configureScorer(BatchScorer& scorer, const ScorerSettings& settings);

// Scores organisms[0 ... count - 1] on set with network's structure and input
// coefficients and each Organism's genes (as applyOrganism writes them), storing
// the fitness and both class means in each Organism, and the whole result in
// results[i] when results is not nullptr. The network (at least 2 layers, one
// output neuron) is not changed.
void scoreOrganisms(BatchScorer& scorer, const Network& network, const DataSet& set, float TH,
                    int32_t validationType, Organism* const* organisms, size_t count,
                    EvaluationResult* results);
