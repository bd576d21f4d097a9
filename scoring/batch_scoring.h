#pragma once
// Scoring many candidate weight sets on one training set at once: block forward
// passes on as many threads as the work pays for, the input layer computed once
// per data set, and first-hidden-layer neuron outputs reused across candidates
// that share the neuron's weights. Every result equals, bit for bit, the
// candidate's weights in the network followed by evaluateNetwork, whatever the
// thread count and whether the cache is on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data/dataset.h"
#include "kernels/kernels.h"
#include "net/fitness.h"
#include "net/network.h"
#include "platform/aligned_buffer.h"
#include "platform/worker_pool.h"
#include "scoring/block_pass.h"
#include "scoring/input_block.h"
#include "scoring/neuron_cache.h"

// Where the neuron cache stores neurons: on the passes where it can pay (a hit
// saves more work than a lookup costs on this set, and the cache is warm or
// something is kept), or on every pass (to test the cache where it cannot pay).
enum class NeuronCacheUse { whereItPays, always };

struct ScorerSettings {
  int32_t threads = 0;  // 0: every hardware thread
  bool neuronCache = true;
  NeuronCacheUse cacheUse = NeuronCacheUse::whereItPays;
  // Memory budget of the neuron cache (its slab and table); at most, and by
  // default, a quarter of the memory the process can get.
  size_t cacheBytes = 0;
  const BatchKernels* kernels = nullptr;  // nullptr: the widest this CPU runs
};

// Scoring spread over several processes: each scores one contiguous share of
// the set's slots (shareOfSlots), and the running tallies pass from share to
// share in slot order, so every sum adds its terms in the order one process
// adds them. The functions carry the tallies between the processes.
struct TallyRelay {
  int share = 0;
  int shares = 1;  // 1: one process, nothing relayed
  // Fills tallies[0 ... count - 1] with the running tallies of the shares before (not asked of share 0).
  std::function<void(ScoreTally* tallies, size_t count)> receive;
  // Hands tallies[0 ... count - 1] on to the shares after (not asked of the last share).
  std::function<void(const ScoreTally* tallies, size_t count)> send;
  // Gives every share the results[0 ... count - 1] the last share finished.
  std::function<void(EvaluationResult* results, size_t count)> shareResults;
};

// The slots [first, end) of share `share` of `shares`: n * share / shares up to n * (share + 1) / shares.
struct SlotRange {
  size_t first = 0;
  size_t end = 0;
};
SlotRange shareOfSlots(size_t slots, int share, int shares);

// The scorer's choice, on the passes where the cache can pay, between scoring
// with it and without it, from the time each took per candidate: how much a
// hit saves depends on how many neurons the children share with the living,
// how the rows sit in the processor's caches and how many threads share the
// memory, which only the passes themselves tell. A pass without the cache is
// timed on its own; one with it on its second pass in a row (the first after
// passes without it stores the neurons those passes did not). Each way is
// tried first; then the faster is taken, and the other tried again (one pass
// without the cache, two with it) after `interval` passes. While the choice
// holds the interval doubles up to normalInterval, and goes further where the
// other way is much slower, so that trials cost at most about a sixteenth of
// the time (32 passes per unit of the ratio minus one, up to longestInterval):
// on a small set a pass without the cache can take ten times one with it. A
// turn of the choice starts the interval again at firstInterval, so that the
// choice follows a population whose neurons come to be shared more (or less).
// A pass too short to time is decided from the work, without the timer.
// After passes without the cache, the cache misses the neurons of every
// Organism those passes scored, and the survivors among them live on for
// many passes: while the misses of one pass with it fall well below those of
// the one before (to under nine tenths), one more pass with it is taken before
// its time counts, up to longestSettling of them in a row.
struct CacheTimer {
  static constexpr uint32_t firstInterval = 8;
  static constexpr uint32_t normalInterval = 64;
  static constexpr uint32_t longestInterval = 1024;
  static constexpr uint32_t longestSettling = 8;
  double seconds[2] = {-1.0, -1.0};  // per candidate, [0] without the cache, [1] with it; < 0: not yet timed
  int last = -1;                     // the way of the latest pass: 0 without, 1 with the cache
  bool choice = true;                // the faster way so far
  uint32_t interval = firstInterval;
  uint32_t sinceTrial = 0;  // passes of the chosen way since the last trial
  uint32_t trialLeft = 0;   // passes of the other way still to go
  double lastMisses = -1.0;  // share of lookups the latest pass with the cache missed; < 0: unknown
  bool settling = false;     // the next pass takes the cache: its misses are still falling
  uint32_t settled = 0;      // passes taken so in this stretch with the cache
};

// Returns whether the next pass uses the cache.
bool nextPassCaches(CacheTimer& timer);
// Records that a pass with (or without) the cache took `seconds` for
// `candidates` candidates, a pass with it missing `missShare` of its lookups
// (< 0: unknown); one with the cache is kept only when the pass before went
// the same way.
void timePass(CacheTimer& timer, bool cached, double seconds, size_t candidates, double missShare = -1.0);

// What the passes have done, for the benchmarks that hold it against the
// machine: multiply-adds (one link over one Sample, the first layer's left out
// where the cache gave it) and the bytes of the rows the passes read and wrote.
struct ScoringCounts {
  double multiplyAdds = 0.0;
  double rowBytes = 0.0;
  uint64_t passes = 0;
  uint64_t cachedPasses = 0;      // passes that looked neurons up and stored them
  uint64_t incompleteCandidates = 0;  // candidates whose neurons the budget could not all hold
  // Wall time of each phase of the passes: the calling thread alone naming the
  // neurons (the cache's plan), the new first-layer neurons on the pool, the
  // candidates' outputs and tallies on the pool.
  double planSeconds = 0.0;
  double pendingSeconds = 0.0;
  double outputSeconds = 0.0;
};

struct BatchScorer {
  ScorerSettings settings;
  const BatchKernels* kernels = nullptr;
  std::shared_ptr<WorkerPool> pool;  // may be shared with other scorers, one pass at a time
  InputBlock inputs;
  bool inputsBuilt = false;
  BatchShape shape;
  NeuronCache cache;
  bool cacheFits = false;  // cache built for the current inputs and first layer
  CacheTimer cacheTimer;   // for the current inputs and first layer

  // Storage of one wave of candidates, reused from pass to pass.
  FloatBuffer outputs;                          // one row of Sample outputs per candidate
  std::vector<const float*> firstRows;          // cached first-layer outputs, per candidate and neuron
  std::vector<uint8_t> cached;                  // the candidate reads its first layer from the cache
  std::vector<uint64_t> hashes;                 // per candidate and neuron, while the cache is planned
  FloatBuffer pendingWeights;                   // weight rows of the neurons to compute this wave
  FloatBuffer waveWeights;                      // the wave's candidates' weights, when a WeightMaker makes them
  std::vector<float*> waveRows;                 // where each of them starts
  std::vector<float*> pendingOutputs;           // where the pending neurons' outputs go
  std::vector<BlockScratch> scratch;            // one per worker
  std::vector<std::vector<const float*>> rows;  // one per worker
  std::vector<std::vector<const float*>> groupRows;  // one per worker: a tally group's cached rows
  TallyRelay relay;                             // one process unless set
  DataSet share;                                // the slots of this share, when relayed
  int32_t scratchInputs = -1;                   // what the scratch rows were sized for
  int32_t scratchWidest = -1;
  size_t scratchRows = 0;                            // the row floats of that shape
  std::unique_ptr<std::atomic<size_t>[]> remaining;  // chunks still to run, per candidate of a wave
  size_t remainingSize = 0;
  ScoringCounts counts;  // the run's so far
};

// Applies settings and empties the cache: starts the threads, or takes pool's
// (which another scorer may share) when it is given.
void configureScorer(BatchScorer& scorer, const ScorerSettings& settings, std::shared_ptr<WorkerPool> pool = nullptr);

// The hashes of the first-layer neurons' weights, one row per candidate of as
// many values as layer 1 has neurons. A caller that keeps the rows a pass wrote
// for its candidates and hands them back with those candidates when they are
// kept saves hashing every kept neuron again in every pass.
struct NeuronHashes {
  uint64_t* const* candidates = nullptr;  // written by the pass, one row per candidate
  const uint64_t* const* kept = nullptr;  // as a pass wrote them, one row per kept candidate
};

// Makes the weights of candidates [first, first + count) of a pass into
// rows[0 ... count - 1] (network.weights.size() floats each).
using WeightMaker = std::function<void(size_t first, size_t count, float* const* rows)>;

// Scores candidates[0 ... count - 1], each network.weights.size() floats laid
// out as the network's weights, on set with network's structure and input
// coefficients, into results[i]. kept[0 ... keptCount - 1] are the weights of
// candidates scored before that live on: the cache keeps their first-layer
// neurons and lets every other neuron go. The network (at least 2 layers, one
// output neuron) is not changed. With make, candidates is not read: make
// gives the weights a wave of candidates at a time, into rows the scorer
// reuses, so that a large population's weights are never all held at once;
// the hashes of the kept candidates and of the candidates must then be given
// (hashes.kept and hashes.candidates).
void scoreWeightRows(BatchScorer& scorer, const Network& network, const DataSet& set, float TH, int32_t measure,
                     const float* const* candidates, size_t count, EvaluationResult* results,
                     const float* const* kept = nullptr, size_t keptCount = 0,
                     NeuronHashes hashes = NeuronHashes(), const WeightMaker* make = nullptr);

// Gives back the memory of the input block, the cache and the wave buffers (the
// threads stay); the next pass builds what it needs again.
void releaseScorerMemory(BatchScorer& scorer);

// Returns whether scorer may cache first-layer neurons of network over a set
// of `samples` Samples (with settings that never do, or where a hit saves less
// than a lookup costs, false: the caller need not keep hashes for it).
bool neuronCacheMayPay(const BatchScorer& scorer, const Network& network, size_t samples);

// Returns how many threads a pass of about `work` multiply-adds is given: one
// below the size at which waking another thread pays, at most the pool's size.
int threadsForWork(const BatchScorer& scorer, double work);
