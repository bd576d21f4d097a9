/*
 * Scores Organisms in waves. scoreOrganisms brings the input block, shape and cache in line with
 * its arguments, then passes slices of the list to scoreWave. A wave expands genes into weight
 * rows, looks up first-layer neurons in the cache, computes the misses, and then propagates block
 * by block on the pool. These steps share the buffers in BatchScorer and must keep their order,
 * since each reads what the earlier ones wrote. Scratch and row pointers are indexed by worker, so
 * concurrent tasks never share temporary memory.
 */
#include "net/batch_scoring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr size_t blocksPerTask = 16;
// Also the length of the out array in computePending, so a group can never hold more neurons than
// this.
constexpr size_t neuronsPerTask = 8;
// Output rows of one wave stay below 256 MiB.
constexpr size_t waveOutputFloats = size_t{1} << 26;

// Rounds up: 17 blocks give 2 tasks, and 0 blocks give 0, a case scoreWave handles apart.
size_t taskCountFor(size_t blocks) { return (blocks + blocksPerTask - 1) / blocksPerTask; }

// Brings the input block, the shape and the cache in line with network and set.
void prepareFor(BatchScorer& scorer, const Network& network, const DataSet& set) {
  // Cached neuron outputs were computed from the old inputs, so rebuilding the input block also
  // makes the cache stale.
  if (!scorer.inputsBuilt || !inputBlockMatches(scorer.inputs, network, set)) {
    buildInputBlock(scorer.inputs, network, set);
    scorer.inputsBuilt = true;
    scorer.cacheFits = false;
  }
  BatchShape shape = batchShapeOf(network);
  // Cached outputs depend on the first layer alone, so deeper layers may change without emptying
  // the cache. An empty shape, as configureScorer leaves it, counts as different.
  const bool sameFirst = !scorer.shape.layers.empty() && !shape.layers.empty() &&
                         scorer.shape.layers[0].inputs == shape.layers[0].inputs &&
                         scorer.shape.layers[0].neurons == shape.layers[0].neurons &&
                         scorer.shape.layers[0].activation == shape.layers[0].activation;
  if (!sameFirst) scorer.cacheFits = false;
  scorer.shape = std::move(shape);
  if (!scorer.cacheFits) {
    // Takes the sample count padded to whole blocks, because computePending writes full blocks
    // into each entry's outputs.
    resetNeuronCache(scorer.cache, scorer.settings.cacheBytes, scorer.inputs.blocks * blockSamples);
    scorer.cacheFits = true;
  }
  const int workers = scorer.pool->size();
  scorer.scratch.resize(static_cast<size_t>(workers));
  scorer.rows.resize(static_cast<size_t>(workers));
  // The same pointer array holds input rows or cached first-layer rows, so it is sized for the
  // larger of the two.
  const size_t rowCount = static_cast<size_t>(std::max({scorer.inputs.inputs, scorer.shape.widest, 1}));
  for (int w = 0; w < workers; ++w) {
    prepareScratch(scorer.scratch[static_cast<size_t>(w)], scorer.shape, scorer.inputs.inputs);
    scorer.rows[static_cast<size_t>(w)].assign(rowCount, nullptr);
  }
}

// True when the Organism's first GeneVectors are exactly the first layer's weight rows.
bool firstLayerFromGenes(const BatchShape& shape, const Organism& organism) {
  // Each weight must come from a gene. With fewer genes some weights would be the network's own,
  // and the genes alone would no longer identify a neuron's output.
  if (static_cast<size_t>(geneCount(organism)) != shape.weightCount || organism.genes.size() != shape.weightCount ||
      organism.vectorStart == nullptr) {
    return false;
  }
  const BatchLayer& first = shape.layers[0];
  if (geneVectorCount(organism) < first.neurons) return false;
  const std::vector<int32_t>& start = *organism.vectorStart;
  const int32_t length = first.inputs + 1;
  // Runs to first.neurons inclusive so that the end of the last row is checked too. With 3 inputs
  // a row has 4 genes, and the starts must be 0, 4, 8 and so on.
  for (int32_t j = 0; j <= first.neurons; ++j) {
    if (start[static_cast<size_t>(j)] != j * length) return false;
  }
  return true;
}

// Looks up every first-layer neuron of each Organism; the misses become entries
// to compute, each distinct GeneVector once. An Organism whose neurons do not
// all fit in the budget is scored without the cache.
void planCache(BatchScorer& scorer, Organism* const* organisms, size_t count) {
  const BatchLayer& first = scorer.shape.layers[0];
  const size_t neurons = static_cast<size_t>(first.neurons);
  const int32_t length = first.inputs + 1;
  // These are reset before the early return below, since scoreWave reads cached even when the
  // neuron cache is off.
  scorer.firstRows.assign(count * neurons, nullptr);
  scorer.cached.assign(count, 0);
  scorer.pendingEntries.clear();
  scorer.pendingWeights.clear();
  if (!scorer.settings.neuronCache || neurons == 0) return;
  beginNeuronPass(scorer.cache);
  for (size_t o = 0; o < count; ++o) {
    const Organism& organism = *organisms[o];
    if (!firstLayerFromGenes(scorer.shape, organism)) continue;
    const float* weights = scorer.weights.data() + o * scorer.shape.weightCount;
    bool complete = true;
    for (size_t j = 0; j < neurons && complete; ++j) {
      const Gene* genes = organism.genes.data() + j * static_cast<size_t>(length);
      const uint64_t hash = hashGenes(genes, length);
      NeuronEntry* entry = findNeuron(scorer.cache, genes, length, hash);
      // An entry added earlier in this wave is found here by later Organisms, although its outputs
      // are not computed yet. That is why it becomes pending only once.
      if (entry == nullptr) {
        entry = addNeuron(scorer.cache, genes, length, hash);
        if (entry == nullptr) {
          // Entries this Organism has already added stay pending and are still computed, so later
          // lookups can use them.
          complete = false;
          break;
        }
        scorer.pendingEntries.push_back(entry);
        // Rows are appended in step with pendingEntries: entry i owns the floats from i * length
        // on.
        const float* row = weights + j * static_cast<size_t>(length);
        scorer.pendingWeights.insert(scorer.pendingWeights.end(), row, row + length);
      }
      // The address is taken before the values exist; computePending must fill them before the
      // propagation reads them.
      scorer.firstRows[o * neurons + j] = entry->outputs.data();
    }
    scorer.cached[o] = complete ? 1 : 0;
  }
}

// Computes the outputs of the pending first-layer neurons over every block.
void computePending(BatchScorer& scorer) {
  const size_t pending = scorer.pendingEntries.size();
  if (pending == 0) return;
  const BatchLayer& first = scorer.shape.layers[0];
  const size_t length = static_cast<size_t>(first.inputs) + 1;
  const size_t groups = (pending + neuronsPerTask - 1) / neuronsPerTask;
  const size_t chunks = taskCountFor(scorer.inputs.blocks);
  const BatchKernels& kernels = *scorer.kernels;
  // Each task is one neuron group on one chunk of blocks, and no two write the same floats. With
  // 20 pending neurons and 40 blocks there are 3 groups and 3 chunks; task 7 is group 2, chunk 1:
  // neurons 16 to 19 on blocks 16 to 31.
  scorer.pool->run(groups * chunks, [&](size_t task, int worker) {
    const size_t group = task / chunks;
    const size_t chunk = task % chunks;
    const size_t begin = group * neuronsPerTask;
    const size_t size = std::min(neuronsPerTask, pending - begin);
    std::vector<const float*>& in = scorer.rows[static_cast<size_t>(worker)];
    float* out[neuronsPerTask];
    const size_t lastBlock = std::min(scorer.inputs.blocks, (chunk + 1) * blocksPerTask);
    for (size_t b = chunk * blocksPerTask; b < lastBlock; ++b) {
      for (int32_t k = 0; k < first.inputs; ++k) in[static_cast<size_t>(k)] = inputRow(scorer.inputs, b, k);
      for (size_t j = 0; j < size; ++j) out[j] = scorer.pendingEntries[begin + j]->outputs.data() + b * blockSamples;
      kernels.dense(in.data(), first.inputs, scorer.pendingWeights.data() + begin * length,
                    static_cast<int32_t>(size), out);
      for (size_t j = 0; j < size; ++j) activateRows(kernels, first.activation, out[j], blockSamples);
    }
  });
}

void scoreWave(BatchScorer& scorer, const Network& network, const DataSet& set, float TH, int32_t validationType,
               Organism* const* organisms, size_t count, EvaluationResult* results) {
  const size_t weightCount = scorer.shape.weightCount;
  const size_t padded = scorer.inputs.blocks * blockSamples;
  scorer.weights.resize(count * weightCount);
  scorer.outputs.resize(count * padded);

  // The weights applyOrganism would write: genes over the network's own weights.
  scorer.pool->run(count, [&](size_t o, int) {
    float* weights = scorer.weights.data() + o * weightCount;
    std::copy(network.weights.begin(), network.weights.end(), weights);
    const std::vector<Gene>& genes = organisms[o]->genes;
    // Surplus genes are ignored, and weights without a gene keep the network's value.
    const size_t n = std::min(weightCount, genes.size());
    for (size_t j = 0; j < n; ++j) weights[j] = geneWeight(genes[j]);
  });

  // Runs on the calling thread, between pool runs, because it changes the cache and the pending
  // lists without locks. It copies from the weight rows filled above.
  planCache(scorer, organisms, count);
  computePending(scorer);

  const size_t chunks = taskCountFor(scorer.inputs.blocks);
  const size_t neurons = static_cast<size_t>(scorer.shape.layers[0].neurons);
  const BatchKernels& kernels = *scorer.kernels;
  // Chunks still to run per Organism: the worker that runs the last one also
  // reduces that Organism's outputs, overlapping the reductions with the passes.
  std::unique_ptr<std::atomic<size_t>[]> remaining(new std::atomic<size_t>[count]);
  // Relaxed order is enough here, as no task of the coming run has started.
  for (size_t o = 0; o < count; ++o) remaining[o].store(chunks, std::memory_order_relaxed);
  // Runs once per Organism, after its last chunk, so its output row is complete and its fields are
  // written by one thread.
  auto finish = [&](size_t o) {
    EvaluationResult result;
    scoreOutputs(scorer.inputs, scorer.outputs.data() + o * padded, set, TH, validationType, result);
    organisms[o]->fitness = result.fitness;
    organisms[o]->meanOutput1 = result.meanOutput1;
    organisms[o]->meanOutput2 = result.meanOutput2;
    if (results != nullptr) results[o] = result;
  };
  // With no chunks the run below would have no tasks, and no worker would ever reach finish.
  if (chunks == 0) {  // a set without Samples: only the reduction
    for (size_t o = 0; o < count; ++o) finish(o);
    return;
  }
  scorer.pool->run(count * chunks, [&](size_t task, int worker) {
    const size_t o = task / chunks;
    const size_t chunk = task % chunks;
    const float* weights = scorer.weights.data() + o * weightCount;
    std::vector<const float*>& in = scorer.rows[static_cast<size_t>(worker)];
    BlockScratch& scratch = scorer.scratch[static_cast<size_t>(worker)];
    const size_t lastBlock = std::min(scorer.inputs.blocks, (chunk + 1) * blocksPerTask);
    for (size_t b = chunk * blocksPerTask; b < lastBlock; ++b) {
      float* out = scorer.outputs.data() + o * padded + b * blockSamples;
      // A cached Organism feeds its stored first-layer outputs in at layer 1; the others start
      // from the input rows at layer 0.
      if (scorer.cached[o]) {
        for (size_t j = 0; j < neurons; ++j) in[j] = scorer.firstRows[o * neurons + j] + b * blockSamples;
        propagateBlock(kernels, scorer.shape, weights, 1, in.data(), scratch, out);
      } else {
        for (int32_t k = 0; k < scorer.inputs.inputs; ++k) in[static_cast<size_t>(k)] = inputRow(scorer.inputs, b, k);
        propagateBlock(kernels, scorer.shape, weights, 0, in.data(), scratch, out);
      }
    }
    // acq_rel: the last worker sees every other chunk's outputs.
    if (remaining[o].fetch_sub(1, std::memory_order_acq_rel) == 1) finish(o);
  });
}

}  // namespace

// The input block is kept, since it depends on neither threads nor kernels. The cache is only
// marked here and gets reset by the next prepareFor. Replacing the pool means no scoring may be
// running on this scorer.
void configureScorer(BatchScorer& scorer, const ScorerSettings& settings) {
  scorer.settings = settings;
  scorer.kernels = settings.kernels != nullptr ? settings.kernels : &fastestKernels();
  const int threads = settings.threads > 0 ? settings.threads : hardwareThreads();
  scorer.pool = std::make_unique<WorkerPool>(threads);
  scorer.cacheFits = false;
  scorer.shape = BatchShape();
}

void scoreOrganisms(BatchScorer& scorer, const Network& network, const DataSet& set, float TH,
                    int32_t validationType, Organism* const* organisms, size_t count,
                    EvaluationResult* results) {
  // The first call configures itself from the settings already stored in the scorer.
  if (scorer.pool == nullptr) configureScorer(scorer, scorer.settings);
  if (count == 0) return;
  prepareFor(scorer, network, set);
  // At least 1, so that an empty set does not divide by zero below.
  const size_t padded = std::max<size_t>(scorer.inputs.blocks * blockSamples, 1);
  // With 1,000,000 padded samples a wave takes 67 Organisms. A set too large for even one output
  // row within the limit still gets waves of one.
  const size_t wave = std::max<size_t>(1, std::min(count, waveOutputFloats / padded));
  for (size_t begin = 0; begin < count; begin += wave) {
    const size_t size = std::min(wave, count - begin);
    scoreWave(scorer, network, set, TH, validationType, organisms + begin, size,
              results != nullptr ? results + begin : nullptr);
  }
}
