#include "scoring/batch_scoring.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/memory.h"

namespace {

constexpr size_t blocksPerTask = 16;
// Blocks of a task that takes a tally group of candidates at once.
constexpr size_t groupedBlocksPerTask = 4;
constexpr size_t neuronsPerTile = 8;
// A task's tiles take turns on each block, so that the block's input rows, read
// from memory once, serve all of them from the cache.
constexpr size_t tilesPerTask = 8;
// Output rows of one wave stay below 16 MiB, or for a wave of 64 candidates
// below 256 MiB (a million Samples), so that a large population's outputs
// are not all held at once.
constexpr size_t waveOutputFloats = size_t{1} << 22;
constexpr size_t longWaveCandidates = 64;
constexpr size_t longWaveOutputFloats = size_t{1} << 26;
// Multiply-adds one more thread must get before waking it pays: about 6 µs of
// one core's work. The helpers keep looking for work for a millisecond after
// a pass (platform/worker_pool.cpp), so between the passes of a run one
// starts within a microsecond or two; 2^18 left the passes of 600 x 30-10-1
// on fewer threads than pay (0.134 s against 0.104 s on 7 threads), while 2^16
// costs a 4-3-1 network on 100 Samples a fifth (0.19 s against 0.25 s), which
// stays above 4 times the plain path.
constexpr double workPerThread = double{1 << 16};
// Multiply-adds' worth of one sigmoid value in a block pass (about 0.7 ns against
// 1.5e10 to 2e10 multiply-adds a second on one core).
constexpr double sigmoidCost = 16.0;
// Multiply-adds' worth of looking a neuron up in the cache beyond hashing its
// weights: a line of the table and the entry's key, from memory once the cache
// outgrows the processor's caches (about 100 ns), from them before: a 4-3-1
// network's plan, taken for one of memory, woke three helpers for a few
// microseconds of work.
constexpr double lookupWork = 2048.0;
constexpr double cachedLookupWork = 128.0;
constexpr size_t lookupsFromMemory = size_t{8} << 20;  // cache bytes
// Multiply-adds below which a pass without the cache is too short to time
// (about 0.3 ms of one core, tens of microseconds over the helpers it wakes).
constexpr double shortPassWork = double{1 << 22};

// Multiply-adds' worth of a layer's sigmoids for one Sample (none for a linear layer).
double sigmoidWork(const BatchLayer& layer) {
  return isSigmoid(layer.activation) ? static_cast<double>(layer.neurons) * sigmoidCost : 0.0;
}

size_t taskCountFor(size_t blocks) { return (blocks + blocksPerTask - 1) / blocksPerTask; }

// A quarter of the memory this process can get (what the system has available,
// under the memory groups' and the address space's limits); physical memory
// when the system says nothing.
size_t defaultCacheBudget() {
  uint64_t can = obtainableMemory(currentMemoryFigures());
  if (can == UINT64_MAX) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    can =
        pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : uint64_t{2} << 30;
  }
  return static_cast<size_t>(can / 4);
}

// What a pass does with the cache: nothing, only the hashes the caller keeps
// (a cold pass, or one timed without the cache), or look up and store.
enum class CachePass { off, cold, store };

// Whether a hit on a first-layer neuron can save more than looking it up costs:
// a hit saves the neuron's multiply-adds over the set and its activations; a
// lookup hashes and compares the key and probes the table, and a miss also
// stores the outputs and reads them back. On a few Samples the neuron is
// cheaper to compute (bench/whole_run shows where the line falls).
bool cachePays(const BatchLayer& first, size_t paddedSamples) {
  constexpr double lookupCost = 1024.0;  // multiply-adds' worth of one lookup and insertion
  const double perSample = static_cast<double>(first.inputs) + 1.0 + (isSigmoid(first.activation) ? sigmoidCost : 0.0);
  return perSample * static_cast<double>(paddedSamples) >= lookupCost;
}

// Brings the input block, the shape and the cache in line with network and set.
void prepareFor(BatchScorer& scorer, const Network& network, const DataSet& set) {
  if (!scorer.inputsBuilt || !inputBlockMatches(scorer.inputs, network, set)) {
    buildInputBlock(scorer.inputs, network, set, *scorer.kernels, scorer.pool.get());
    scorer.inputsBuilt = true;
    scorer.cacheFits = false;
  }
  BatchShape shape = batchShapeOf(network);
  const bool sameFirst = !scorer.shape.layers.empty() && !shape.layers.empty() &&
                         scorer.shape.layers[0].inputs == shape.layers[0].inputs &&
                         scorer.shape.layers[0].neurons == shape.layers[0].neurons &&
                         scorer.shape.layers[0].activation == shape.layers[0].activation;
  if (!sameFirst) scorer.cacheFits = false;
  scorer.shape = std::move(shape);
  if (!scorer.cacheFits) {
    // A scorer that never caches (one network at a time) asks nothing of the system.
    size_t budget = 0;
    if (scorer.settings.neuronCache) {
      budget = scorer.settings.cacheBytes != 0 ? std::min(scorer.settings.cacheBytes, defaultCacheBudget())
                                               : defaultCacheBudget();
    }
    const BatchLayer& first = scorer.shape.layers[0];
    resetNeuronCache(scorer.cache, budget, scorer.inputs.blocks * blockSamples, first.inputs + 1);
    scorer.cache.pagePool = scorer.pool.get();
    scorer.cacheTimer = CacheTimer();
    scorer.cacheFits = true;
  }
  // The workers' rows are sized once per shape, not per pass, and each by its
  // worker's first task: a pass that wakes few threads (one network scored,
  // a small set) holds few of them, which matters for a wide layer.
  const int workers = scorer.pool->size();
  if (scorer.scratch.size() != static_cast<size_t>(workers) || scorer.scratchInputs != scorer.inputs.inputs ||
      scorer.scratchWidest != scorer.shape.widest || scorer.scratchRows != scratchRowFloats(scorer.shape)) {
    scorer.scratch.assign(static_cast<size_t>(workers), BlockScratch());
    scorer.rows.assign(static_cast<size_t>(workers), std::vector<const float*>());
    scorer.groupRows.assign(static_cast<size_t>(workers), std::vector<const float*>());
    scorer.scratchInputs = scorer.inputs.inputs;
    scorer.scratchWidest = scorer.shape.widest;
    scorer.scratchRows = scratchRowFloats(scorer.shape);
  }
}

// The row pointers of worker, sized on its first use for this shape.
std::vector<const float*>& workerRows(BatchScorer& scorer, int worker) {
  std::vector<const float*>& rows = scorer.rows[static_cast<size_t>(worker)];
  if (rows.empty()) rows.assign(static_cast<size_t>(std::max({scorer.inputs.inputs, scorer.shape.widest, 1})), nullptr);
  return rows;
}

// The block scratch of worker, sized on its first use for this shape.
BlockScratch& workerScratch(BatchScorer& scorer, int worker) {
  BlockScratch& scratch = scorer.scratch[static_cast<size_t>(worker)];
  if (scratch.rows.empty()) prepareScratch(scratch, scorer.shape, scorer.inputs.inputs);
  return scratch;
}

// Names the first-layer neurons of every candidate alive (those of the kept
// ones too), lets the others go, and gives each candidate's misses a slot: the
// neurons to compute, each distinct weight row once. A candidate whose neurons
// do not all fit in the budget is scored without the cache. A cold pass only
// makes the hashes the caller keeps for later passes.
void planCache(BatchScorer& scorer, const float* const* candidates, size_t count, const float* const* kept,
               size_t keptCount, const NeuronHashes& known, CachePass use) {
  const BatchLayer& first = scorer.shape.layers[0];
  const size_t neurons = static_cast<size_t>(first.neurons);
  const int32_t length = first.inputs + 1;
  scorer.cached.assign(count, 0);
  scorer.pendingOutputs.clear();
  scorer.pendingWeights.clear();
  if (!scorer.settings.neuronCache || neurons == 0 || use == CachePass::off) return;
  auto row = [&](const float* weights, size_t j) { return weights + j * static_cast<size_t>(length); };
  if (use == CachePass::cold) {
    if (known.candidates == nullptr) return;
    for (size_t o = 0; o < count; ++o) {
      for (size_t j = 0; j < neurons; ++j) known.candidates[o][j] = hashWeights(row(candidates[o], j), length);
    }
    return;
  }
  NeuronCache& cache = scorer.cache;
  scorer.firstRows.assign(count * neurons, nullptr);
  beginNeuronPass(cache);
  scorer.hashes.resize(count * neurons);
  // Naming the kept neurons alive, and hashing the candidates' and looking them
  // up, change nothing in the cache but the passes of the entries named (the
  // same value from every thread): they run on the pool, the kept Organisms'
  // tasks first.
  const double work =
      static_cast<double>((keptCount + count) * neurons) *
      (4.0 * static_cast<double>(length) +
       (neuronCacheBytes(cache) >= lookupsFromMemory ? lookupWork : cachedLookupWork));
  scorer.pool->run(
      keptCount + count,
      [&](size_t task, int) {
        if (task < keptCount) {
          for (size_t j = 0; j < neurons; ++j) {
            keepNeuronAlive(cache, known.kept != nullptr ? known.kept[task][j] : hashWeights(row(kept[task], j), length));
          }
          return;
        }
        const size_t o = task - keptCount;
        for (size_t j = 0; j < neurons; ++j) {
          const uint64_t hash = hashWeights(row(candidates[o], j), length);
          scorer.hashes[o * neurons + j] = hash;
          if (known.candidates != nullptr) known.candidates[o][j] = hash;
          scorer.firstRows[o * neurons + j] = findNeuron(cache, row(candidates[o], j), length, hash);
        }
      },
      threadsForWork(scorer, work));
  dropDeadNeurons(cache);
  for (size_t o = 0; o < count; ++o) {
    bool complete = true;
    for (size_t j = 0; j < neurons; ++j) {
      const float*& outputs = scorer.firstRows[o * neurons + j];
      ++cache.lookups;
      if (outputs != nullptr) {
        ++cache.hits;
        continue;
      }
      const uint64_t hash = scorer.hashes[o * neurons + j];
      const float* weights = row(candidates[o], j);
      float* entry = findNeuron(cache, weights, length, hash);  // added by an earlier candidate?
      if (entry != nullptr) {
        ++cache.hits;
      } else {
        entry = addNeuron(cache, weights, length, hash);
        if (entry == nullptr) {
          complete = false;
          break;
        }
        scorer.pendingOutputs.push_back(entry);
        scorer.pendingWeights.insert(scorer.pendingWeights.end(), weights, weights + length);
      }
      outputs = entry;
    }
    scorer.cached[o] = complete ? 1 : 0;
    if (!complete) scorer.counts.incompleteCandidates += 1;
  }
}

// Blocks of a task of new first-layer neurons: a task of 64 neurons over 4
// blocks is about half a million multiply-adds, and a pass of a few dozen
// neurons over 10,000 Samples still splits into enough tasks for every thread.
constexpr size_t pendingBlocksPerTask = 4;

// Computes the outputs of the pending first-layer neurons over every block.
// The neurons are dealt into groups of at most 64 of like size (whole tiles),
// so that no group's tasks take much longer than the others'; a task is one
// group over a few blocks, and the tasks of one stretch of blocks follow each
// other, so that the thread that claims them reads those inputs once.
void computePending(BatchScorer& scorer) {
  const size_t pending = scorer.pendingOutputs.size();
  if (pending == 0) return;
  const BatchLayer& first = scorer.shape.layers[0];
  const size_t length = static_cast<size_t>(first.inputs) + 1;
  const size_t neuronsPerTask = neuronsPerTile * tilesPerTask;
  const size_t groups = (pending + neuronsPerTask - 1) / neuronsPerTask;
  const size_t tiles = (pending + neuronsPerTile - 1) / neuronsPerTile;
  // Group g holds tiles [tiles * g / groups, tiles * (g + 1) / groups).
  auto groupStart = [&](size_t g) { return std::min(pending, tiles * g / groups * neuronsPerTile); };
  const size_t chunks = (scorer.inputs.blocks + pendingBlocksPerTask - 1) / pendingBlocksPerTask;
  const BatchKernels& kernels = *scorer.kernels;
  const double perNeuron = static_cast<double>(length) + (isSigmoid(first.activation) ? sigmoidCost : 0.0);
  const double work = static_cast<double>(pending) * perNeuron * static_cast<double>(scorer.inputs.samples);
  const double rowBytes = static_cast<double>(scorer.inputs.blocks * blockSamples * sizeof(float));
  scorer.counts.multiplyAdds += static_cast<double>(pending * length) * static_cast<double>(scorer.inputs.samples);
  scorer.counts.rowBytes += (static_cast<double>(groups * static_cast<size_t>(first.inputs)) + static_cast<double>(pending)) * rowBytes;
  scorer.pool->run(
      groups * chunks,
      [&](size_t task, int worker) {
        const size_t group = task % groups;
        const size_t chunk = task / groups;
        const size_t groupEnd = groupStart(group + 1);
        std::vector<const float*>& in = workerRows(scorer, worker);
        float* out[neuronsPerTile];
        const size_t lastBlock = std::min(scorer.inputs.blocks, (chunk + 1) * pendingBlocksPerTask);
        for (size_t b = chunk * pendingBlocksPerTask; b < lastBlock; ++b) {
          for (int32_t k = 0; k < first.inputs; ++k) in[static_cast<size_t>(k)] = inputRow(scorer.inputs, b, k);
          for (size_t begin = groupStart(group); begin < groupEnd; begin += neuronsPerTile) {
            const size_t size = std::min(neuronsPerTile, groupEnd - begin);
            for (size_t j = 0; j < size; ++j) out[j] = scorer.pendingOutputs[begin + j] + b * blockSamples;
            kernels.dense(in.data(), first.inputs, scorer.pendingWeights.data() + begin * length,
                          static_cast<int32_t>(size), out);
            for (size_t j = 0; j < size; ++j) activateRows(kernels, first.activation, out[j], blockSamples);
          }
        }
      },
      threadsForWork(scorer, work));
}

// Continues the running tallies from the shares before, adds this share's
// outputs in slot order, and hands them on; the last share finishes them and
// every share gets the results. Groups of candidates travel one after another,
// so the shares work on different groups at once.
void relayTallies(BatchScorer& scorer, const DataSet& set, float TH, int32_t measure, size_t count,
                  EvaluationResult* results) {
  constexpr size_t groupSize = 8;
  const TallyRelay& relay = scorer.relay;
  const size_t padded = scorer.inputs.blocks * blockSamples;
  const bool lastShare = relay.share == relay.shares - 1;
  std::vector<ScoreTally> tallies(count);
  for (size_t begin = 0; begin < count; begin += groupSize) {
    const size_t size = std::min(groupSize, count - begin);
    if (relay.share > 0) relay.receive(tallies.data() + begin, size);
    // Each candidate's sums are one chain in slot order; the candidates' chains
    // are independent, so they run side by side.
    const double work = static_cast<double>(size) * static_cast<double>(scorer.inputs.samples) * 8.0;
    scorer.pool->run(
        size,
        [&](size_t k, int) {
          const size_t o = begin + k;
          const float* outputs = scorer.outputs.data() + o * padded;
          if (scorer.inputs.weighted) {
            tallyWeightedOutputs(tallies[o], scorer.inputs.labels.data(), scorer.inputs.weights.data(), outputs,
                                 scorer.inputs.samples, TH);
          } else {
            tallyOutputs(tallies[o], scorer.inputs.labels.data(), outputs, scorer.inputs.samples, TH);
          }
        },
        threadsForWork(scorer, work));
    if (lastShare) {
      for (size_t o = begin; o < begin + size; ++o) finishEvaluation(tallies[o], set, measure, results[o]);
    } else {
      relay.send(tallies.data() + begin, size);
    }
  }
  relay.shareResults(results, count);
}

// Candidates whose outputs are tallied side by side, one per lane of the
// tally kernel: their rows of a wave lie `padded` floats apart, which the
// kernel's offsets must reach.
size_t tallyGroupSize(const BatchScorer& scorer, size_t padded) {
  const size_t lanes = scorer.kernels->tallyLanes;
  // The lane kernel has no weights: a weighted set is tallied a row at a time.
  if (scorer.inputs.weighted) return 1;
  if (lanes <= 1 || padded > static_cast<size_t>(INT32_MAX) / lanes) return 1;
  return lanes;
}

// Tallies the outputs of candidates [first, first + size) of the wave, side by
// side (each candidate's sums in slot order, as scoreOutputs adds them), and
// finishes their results.
void tallyGroup(const BatchScorer& scorer, const DataSet& set, float TH, int32_t measure, size_t first, size_t size,
                EvaluationResult* results) {
  const size_t padded = scorer.inputs.blocks * blockSamples;
  const float* rows = scorer.outputs.data() + first * padded;
  if (tallyGroupSize(scorer, padded) == 1) {
    for (size_t o = 0; o < size; ++o)
      scoreOutputs(scorer.inputs, rows + o * padded, set, TH, measure, results[first + o]);
    return;
  }
  // Lanes past the group's end tally its last row again, and are dropped.
  int32_t offsets[tallyLanesMost];
  for (size_t j = 0; j < tallyLanesMost; ++j) offsets[j] = static_cast<int32_t>(std::min(j, size - 1) * padded);
  LaneTallies lanes;
  scorer.kernels->tally(scorer.inputs.labels.data(), rows, offsets, scorer.inputs.samples, TH, lanes);
  for (size_t j = 0; j < size; ++j) {
    ScoreTally tally;
    tally.n = static_cast<int32_t>(scorer.inputs.samples);
    tally.sumSq = lanes.sumSq[j];
    tally.sum1 = lanes.sum1[j];
    tally.sum2 = lanes.sum2[j];
    tally.counts.TP = lanes.called1[0][j];
    tally.counts.FN = lanes.seen[0] - lanes.called1[0][j];
    tally.counts.FP = lanes.called1[1][j];
    tally.counts.TN = lanes.seen[1] - lanes.called1[1][j];
    finishEvaluation(tally, set, measure, results[first + j]);
  }
}

// What the tasks of one wave share.
struct ChunkPass {
  BatchScorer& scorer;
  const float* const* candidates;
  size_t padded;   // floats of a candidate's output row
  size_t neurons;  // of the first layer
};

// The pointers to the cached rows of a tally group's candidates, for worker.
std::vector<const float*>& workerGroupRows(BatchScorer& scorer, int worker) {
  std::vector<const float*>& rows = scorer.groupRows[static_cast<size_t>(worker)];
  const size_t wanted = tallyLanesMost * static_cast<size_t>(std::max(scorer.shape.layers[0].neurons, 1));
  if (rows.size() < wanted) rows.assign(wanted, nullptr);
  return rows;
}

// Candidate o's outputs over blocks [firstBlock, lastBlock).
void runChunk(const ChunkPass& pass, size_t o, size_t firstBlock, size_t lastBlock, int worker) {
  BatchScorer& scorer = pass.scorer;
  const BatchKernels& kernels = *scorer.kernels;
  const size_t neurons = pass.neurons;
  const float* weights = pass.candidates[o];
  std::vector<const float*>& in = workerRows(scorer, worker);
  BlockScratch& scratch = workerScratch(scorer, worker);
  const size_t from = scorer.cached[o] ? 1 : 0;
  float* const rowStart = scorer.outputs.data() + o * pass.padded + firstBlock * blockSamples;
  if (from == 1 && scorer.shape.layers.size() == 2) {
    // The output neuron reads the cached rows, whole over the task's
    // blocks: one long pass with more sums in flight than a block holds.
    for (size_t j = 0; j < neurons; ++j) in[j] = scorer.firstRows[o * neurons + j] + firstBlock * blockSamples;
    const BatchLayer& output = scorer.shape.layers[1];
    kernels.denseLong(in.data(), output.inputs, weights + output.weightOffset, rowStart,
                      (lastBlock - firstBlock) * blockSamples);
  } else {
    for (size_t b = firstBlock; b < lastBlock; ++b) {
      if (from == 1) {
        for (size_t j = 0; j < neurons; ++j) in[j] = scorer.firstRows[o * neurons + j] + b * blockSamples;
      } else {
        for (int32_t k = 0; k < scorer.inputs.inputs; ++k) in[static_cast<size_t>(k)] = inputRow(scorer.inputs, b, k);
      }
      propagateBlock(kernels, scorer.shape, weights, from, in.data(), scratch, rowStart + (b - firstBlock) * blockSamples,
                     OutputActivation::deferred, std::min(blockSamples, scorer.inputs.samples - b * blockSamples));
    }
  }
  // The output neuron's activation over the task's blocks at once (a cached
  // output layer comes activated).
  if (from < scorer.shape.layers.size()) {
    activateRows(kernels, scorer.shape.layers.back().activation, rowStart, (lastBlock - firstBlock) * blockSamples);
  }
}

void scoreWave(BatchScorer& scorer, const DataSet& set, float TH, int32_t measure, const float* const* candidates,
               size_t count, EvaluationResult* results, const float* const* kept, size_t keptCount,
               const NeuronHashes& hashes, CachePass use) {
  const size_t padded = scorer.inputs.blocks * blockSamples;
  reserveTouched(scorer.outputs, count * padded, scorer.pool.get());
  scorer.outputs.resize(count * padded);

  const auto planned = std::chrono::steady_clock::now();
  planCache(scorer, candidates, count, kept, keptCount, hashes, use);
  const auto pendingStart = std::chrono::steady_clock::now();
  computePending(scorer);
  const auto outputStart = std::chrono::steady_clock::now();
  scorer.counts.planSeconds += std::chrono::duration<double>(pendingStart - planned).count();
  scorer.counts.pendingSeconds += std::chrono::duration<double>(outputStart - pendingStart).count();
  struct OutputTimer {
    ScoringCounts& counts;
    std::chrono::steady_clock::time_point start;
    ~OutputTimer() { counts.outputSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
  } outputTimer{scorer.counts, outputStart};

  const bool relayed = scorer.relay.shares > 1;
  const size_t chunks = taskCountFor(scorer.inputs.blocks);
  const BatchLayer& first = scorer.shape.layers[0];
  const size_t neurons = static_cast<size_t>(first.neurons);
  const size_t firstWeights = neurons * (static_cast<size_t>(first.inputs) + 1);
  const BatchKernels& kernels = *scorer.kernels;
  if (chunks == 0) {  // a set (or share) without Samples: only the reduction
    if (relayed) {
      relayTallies(scorer, set, TH, measure, count, results);
    } else {
      for (size_t o = 0; o < count; ++o) scoreOutputs(scorer.inputs, nullptr, set, TH, measure, results[o]);
    }
    return;
  }
  // The weights and the sigmoids of every candidate, its first layer's only
  // when it is not read from the cache.
  double activations = 0.0, firstActivations = 0.0;
  for (size_t l = 0; l < scorer.shape.layers.size(); ++l) {
    const BatchLayer& layer = scorer.shape.layers[l];
    const double sigmoids = sigmoidWork(layer);
    activations += sigmoids;
    if (l == 0) firstActivations = sigmoids;
  }
  double work = 0.0;
  for (size_t o = 0; o < count; ++o) {
    const bool fromCache = scorer.cached[o] != 0;
    const double weights = static_cast<double>(scorer.shape.weightCount - (fromCache ? firstWeights : 0));
    work += (weights + activations - (fromCache ? firstActivations : 0.0)) * static_cast<double>(scorer.inputs.samples);
    scorer.counts.multiplyAdds += weights * static_cast<double>(scorer.inputs.samples);
    // Rows read (the inputs, or the cached first layer) and the output row written.
    const size_t rowsRead = fromCache ? neurons : static_cast<size_t>(scorer.inputs.inputs);
    scorer.counts.rowBytes += static_cast<double>((rowsRead + 1) * padded * sizeof(float));
  }
  // Chunks still to run per group of candidates tallied together: the worker
  // that runs the last one also reduces the group's outputs, overlapping the
  // reductions with the passes.
  const size_t group = tallyGroupSize(scorer, padded);
  const size_t groups = (count + group - 1) / group;
  if (scorer.remainingSize < groups) {
    scorer.remaining.reset(new std::atomic<size_t>[groups]);
    scorer.remainingSize = groups;
  }
  std::atomic<size_t>* remaining = scorer.remaining.get();
  // With one hidden layer, the candidates whose first layer comes from the cache
  // go over each task's Samples a tally group at a time: children share most of
  // their neurons, and one read of a shared row serves all of them.
  bool grouped = false;
  if (scorer.shape.layers.size() == 2 && group > 1) {
    for (size_t o = 0; o < count && !grouped; ++o) grouped = scorer.cached[o] != 0;
  }
  // A grouped task takes a tally group's candidates over fewer blocks, so that
  // a pass still splits into many tasks.
  const size_t taskBlocks = grouped ? groupedBlocksPerTask : blocksPerTask;
  const size_t taskChunks = (scorer.inputs.blocks + taskBlocks - 1) / taskBlocks;
  for (size_t g = 0; g < groups; ++g) {
    remaining[g].store(taskChunks * (grouped ? 1 : std::min(group, count - g * group)), std::memory_order_relaxed);
  }
  const ChunkPass pass{scorer, candidates, padded, neurons};
  // acq_rel: the worker that counts a group's last chunk sees every other chunk's outputs.
  auto finishChunk = [&](size_t g) {
    if (!relayed && remaining[g].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const size_t first = g * group;
      tallyGroup(scorer, set, TH, measure, first, std::min(group, count - first), results);
    }
  };
  if (grouped) {
    scorer.pool->run(
        groups * taskChunks,
        [&](size_t task, int worker) {
          const size_t g = task / taskChunks;
          const size_t chunk = task % taskChunks;
          const size_t first = g * group;
          const size_t end = std::min(count, first + group);
          const size_t firstBlock = chunk * taskBlocks;
          const size_t lastBlock = std::min(scorer.inputs.blocks, (chunk + 1) * taskBlocks);
          std::vector<const float*>& flat = workerGroupRows(scorer, worker);
          const float* const* rows[tallyLanesMost];
          const float* weights[tallyLanesMost];
          float* out[tallyLanesMost];
          const BatchLayer& output = scorer.shape.layers[1];
          size_t n = 0;
          for (size_t o = first; o < end; ++o) {
            if (!scorer.cached[o]) {
              runChunk(pass, o, firstBlock, lastBlock, worker);
              continue;
            }
            const float** row = flat.data() + n * neurons;
            for (size_t j = 0; j < neurons; ++j) row[j] = scorer.firstRows[o * neurons + j] + firstBlock * blockSamples;
            rows[n] = row;
            weights[n] = candidates[o] + output.weightOffset;
            out[n] = scorer.outputs.data() + o * padded + firstBlock * blockSamples;
            ++n;
          }
          const size_t samples = (lastBlock - firstBlock) * blockSamples;
          if (n > 0) kernels.denseLongGroup(rows, output.inputs, weights, out, n, samples);
          for (size_t c = 0; c < n; ++c) activateRows(kernels, output.activation, out[c], samples);
          finishChunk(g);
        },
        threadsForWork(scorer, work));
  } else {
    scorer.pool->run(
        count * chunks,
        [&](size_t task, int worker) {
          const size_t o = task / chunks;
          const size_t chunk = task % chunks;
          runChunk(pass, o, chunk * blocksPerTask, std::min(scorer.inputs.blocks, (chunk + 1) * blocksPerTask), worker);
          finishChunk(o / group);
        },
        threadsForWork(scorer, work));
  }
  if (relayed) relayTallies(scorer, set, TH, measure, count, results);
}

// Whether a pass of `count` candidates is too short for its time to choose
// between the two ways: its work without the cache (every weight and sigmoid
// over the set) below shortPassWork.
bool passTooShortToTime(const BatchScorer& scorer, size_t count) {
  double perSample = static_cast<double>(scorer.shape.weightCount);
  for (const BatchLayer& layer : scorer.shape.layers) perSample += sigmoidWork(layer);
  return perSample * static_cast<double>(scorer.inputs.samples) * static_cast<double>(count) < shortPassWork;
}

// What this pass does with the cache; `timed` tells whether it is one of the
// passes that time the two ways against each other.
CachePass chooseCachePass(BatchScorer& scorer, size_t count, size_t keptCount, bool& timed) {
  timed = false;
  if (scorer.settings.cacheUse == NeuronCacheUse::always) return CachePass::store;
  if (!scorer.settings.neuronCache || !cachePays(scorer.shape.layers[0], scorer.inputs.blocks * blockSamples)) {
    return CachePass::off;
  }
  // A cold cache with nothing kept (a run's first pass) stores nothing: its
  // candidates share no neurons, and only the few that live on would ever be
  // hit; their children bring those neurons back when they use them. Passes
  // without the cache still make the hashes, for the passes with it.
  if (scorer.cache.entries == 0 && keptCount == 0) return CachePass::cold;
  // A short pass is decided from the work: cachePays says a hit saves more
  // than a lookup costs, and a miss costs at most a lookup more than the
  // neuron itself. Its time would not tell: the passes of a small set last tens
  // of microseconds, which a late helper or a preemption moves by more than the
  // choice is worth, and trials of the slower way cost more than they find.
  if (passTooShortToTime(scorer, count)) return CachePass::store;
  timed = true;
  return nextPassCaches(scorer.cacheTimer) ? CachePass::store : CachePass::cold;
}

}  // namespace

SlotRange shareOfSlots(size_t slots, int share, int shares) {
  const uint64_t n = slots;
  return {static_cast<size_t>(n * static_cast<uint64_t>(share) / static_cast<uint64_t>(shares)),
          static_cast<size_t>(n * static_cast<uint64_t>(share + 1) / static_cast<uint64_t>(shares))};
}

bool neuronCacheMayPay(const BatchScorer& scorer, const Network& network, size_t samples) {
  if (!scorer.settings.neuronCache || network.layers.size() < 2) return false;
  if (scorer.settings.cacheUse == NeuronCacheUse::always) return true;
  const BatchShape shape = batchShapeOf(network);
  return cachePays(shape.layers[0], (samples + blockSamples - 1) / blockSamples * blockSamples);
}

namespace {

// The interval before the next trial while the choice holds: doubled up to
// normalInterval, or longer where a trial of the slower way costs much.
uint32_t nextInterval(const CacheTimer& timer) {
  const double faster = std::min(timer.seconds[0], timer.seconds[1]);
  const double slower = std::max(timer.seconds[0], timer.seconds[1]);
  const double ratio = faster > 0.0 ? slower / faster : 1.0;
  const double costly = std::min(32.0 * (ratio - 1.0), static_cast<double>(CacheTimer::longestInterval));
  const uint32_t doubled = std::min(2 * timer.interval, CacheTimer::normalInterval);
  return std::max(doubled, costly > 0.0 ? static_cast<uint32_t>(costly) : 0u);
}

}  // namespace

bool nextPassCaches(CacheTimer& timer) {
  if (timer.settling) {
    timer.settling = false;
    return true;
  }
  if (timer.seconds[1] < 0.0) return true;
  if (timer.seconds[0] < 0.0) return false;
  if (timer.trialLeft > 0) {
    timer.trialLeft -= 1;
    return !timer.choice;
  }
  const bool faster = timer.seconds[1] <= timer.seconds[0];
  if (faster != timer.choice) {
    timer.choice = faster;
    timer.interval = CacheTimer::firstInterval;
    timer.sinceTrial = 0;
  }
  if (++timer.sinceTrial > timer.interval) {
    timer.sinceTrial = 0;
    timer.interval = nextInterval(timer);
    // A pass without the cache tells its time at once; with it, the second does.
    timer.trialLeft = timer.choice ? 0 : 1;
    return !timer.choice;
  }
  return timer.choice;
}

void timePass(CacheTimer& timer, bool cached, double seconds, size_t candidates, double missShare) {
  const int way = cached ? 1 : 0;
  if ((!cached || timer.last == way) && candidates > 0) timer.seconds[way] = seconds / static_cast<double>(candidates);
  if (cached) {
    if (timer.last != way) timer.settled = 0;
    const bool falling = missShare >= 0.0 && timer.lastMisses >= 0.0 && missShare < 0.9 * timer.lastMisses;
    timer.settling = falling && timer.last == way && timer.settled < CacheTimer::longestSettling;
    if (timer.settling) timer.settled += 1;
    timer.lastMisses = missShare;
  }
  timer.last = way;
}

int threadsForWork(const BatchScorer& scorer, double work) {
  const double wanted = work / workPerThread;
  const int size = scorer.pool->size();
  return wanted >= size ? size : std::max(1, static_cast<int>(wanted));
}

void releaseScorerMemory(BatchScorer& scorer) {
  scorer.inputs = InputBlock();
  scorer.inputsBuilt = false;
  NeuronCache& cache = scorer.cache;
  const uint64_t lookups = cache.lookups, hits = cache.hits;  // totals of the whole run
  const size_t peak = cache.peakBytes;
  resetNeuronCache(cache, 0, 0, 0);
  cache.lookups = lookups;
  cache.hits = hits;
  cache.peakBytes = peak;
  scorer.cacheFits = false;
  scorer.outputs = FloatBuffer();
  scorer.pendingWeights = FloatBuffer();
  scorer.waveWeights = FloatBuffer();
  scorer.waveRows = std::vector<float*>();
}

void configureScorer(BatchScorer& scorer, const ScorerSettings& settings, std::shared_ptr<WorkerPool> pool) {
  scorer.settings = settings;
  scorer.kernels = settings.kernels != nullptr ? settings.kernels : &fastestKernels();
  const int threads = settings.threads > 0 ? settings.threads : hardwareThreads();
  scorer.pool = pool != nullptr ? std::move(pool) : std::make_shared<WorkerPool>(threads);
  scorer.cacheFits = false;
  scorer.inputsBuilt = false;
  scorer.shape = BatchShape();
}

void scoreWeightRows(BatchScorer& scorer, const Network& network, const DataSet& set, float TH, int32_t measure,
                     const float* const* candidates, size_t count, EvaluationResult* results, const float* const* kept,
                     size_t keptCount, NeuronHashes hashes, const WeightMaker* make) {
  if (scorer.pool == nullptr) configureScorer(scorer, scorer.settings);
  if (count == 0) return;
  const TallyRelay& relay = scorer.relay;
  if (relay.shares > 1) {
    // Only this share's slots go into the input block; the tallies cover the rest.
    const SlotRange range = shareOfSlots(set.entries.size(), relay.share, relay.shares);
    scorer.share.entries.assign(set.entries.begin() + static_cast<std::ptrdiff_t>(range.first),
                                set.entries.begin() + static_cast<std::ptrdiff_t>(range.end));
    scorer.share.weighted = set.weighted;
    prepareFor(scorer, network, scorer.share);
  } else {
    prepareFor(scorer, network, set);
  }
  // The waves must be the same in every share: sized by the largest share.
  const size_t largestShare =
      (set.entries.size() + static_cast<size_t>(relay.shares) - 1) / static_cast<size_t>(relay.shares);
  const size_t padded = std::max<size_t>((largestShare + blockSamples - 1) / blockSamples * blockSamples, 1);
  const size_t longWave = std::min(longWaveCandidates, std::max<size_t>(1, longWaveOutputFloats / padded));
  const size_t wave = std::min(count, std::max(longWave, waveOutputFloats / padded));
  // Every wave names all the kept candidates and the earlier waves alive too;
  // their hashes are known when the caller gave the kept ones and takes the
  // candidates'.
  const bool hashesKnown = hashes.candidates != nullptr && (hashes.kept != nullptr || keptCount == 0);
  bool timed = false;
  const CachePass use = chooseCachePass(scorer, count, keptCount, timed);
  scorer.counts.passes += 1;
  if (use == CachePass::store) scorer.counts.cachedPasses += 1;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t lookups = scorer.cache.lookups, hits = scorer.cache.hits;
  std::vector<const float*> alive(kept, kept + keptCount);
  std::vector<const uint64_t*> aliveHashes;
  if (hashesKnown) aliveHashes.assign(hashes.kept, hashes.kept + keptCount);
  // Made weights live for their wave only: the waves after know them by their
  // hashes. Without the hashes every candidate's are made at once.
  const bool made = make != nullptr;
  if (made) {
    const size_t floats = network.weights.size();
    const size_t held = hashesKnown ? std::min(wave, count) : count;
    // A run's first pass scores the whole population, the later ones only its
    // newborns, a few more or fewer each pass: rows far beyond this pass's
    // need are let go, and the buffer grows by a quarter, not by doubling
    // (and never holds the old rows beside the new ones).
    const size_t need = held * floats;
    if (scorer.waveWeights.capacity() < need || scorer.waveWeights.capacity() > 2 * need) {
      scorer.waveWeights = FloatBuffer();
      scorer.waveWeights.reserve(need + need / 4);
    }
    scorer.waveWeights.resize(need);
    scorer.waveRows.resize(held);
    for (size_t o = 0; o < held; ++o) scorer.waveRows[o] = scorer.waveWeights.data() + o * floats;
    if (!hashesKnown) {
      (*make)(0, count, scorer.waveRows.data());
      candidates = scorer.waveRows.data();
    }
  }
  for (size_t begin = 0; begin < count; begin += wave) {
    const size_t size = std::min(wave, count - begin);
    NeuronHashes waveHashes;
    if (hashes.candidates != nullptr) waveHashes.candidates = hashes.candidates + begin;
    if (hashesKnown) waveHashes.kept = aliveHashes.data();
    const float* const* rows = candidates + begin;
    if (made && hashesKnown) {
      (*make)(begin, size, scorer.waveRows.data());
      rows = scorer.waveRows.data();
    }
    scoreWave(scorer, set, TH, measure, rows, size, results + begin, alive.data(), alive.size(), waveHashes, use);
    if (made && hashesKnown) {
      alive.insert(alive.end(), size, nullptr);  // never read: their hashes are known
    } else {
      alive.insert(alive.end(), candidates + begin, candidates + begin + size);
    }
    if (hashesKnown) aliveHashes.insert(aliveHashes.end(), hashes.candidates + begin, hashes.candidates + begin + size);
  }
  if (timed) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t looked = scorer.cache.lookups - lookups;
    const double missShare =
        looked > 0 ? 1.0 - static_cast<double>(scorer.cache.hits - hits) / static_cast<double>(looked) : -1.0;
    timePass(scorer.cacheTimer, use == CachePass::store, seconds, count, missShare);
  }
}
