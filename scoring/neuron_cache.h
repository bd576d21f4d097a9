#pragma once
// Outputs of first-hidden-layer neurons over every Sample of the training set,
// keyed by the bit patterns of the neuron's weights (bias first): a neuron's
// outputs depend on nothing else, so a hit is exact. A child copies most of its
// neurons whole from a parent, so it only pays for the ones crossover or
// mutation changed. A hit compares the bits themselves; the hash only finds
// candidates.
//
// Every entry has the same size: its key (the weight bits) and its outputs lie
// side by side in one slot of a slab of fixed-size slots, allocated by chunks
// and reused, so an entry costs no allocation and no zero-fill (the kernel
// writes every value). The entries are found through an open-addressed table
// of (hash, slot) pairs probed linearly: a lookup reads one line of the table
// and the slot's key. Each pass names the neurons still alive (those of the
// candidates scored and of those kept); the others give their slots back and
// the table is rebuilt from the live ones, a walk over one flat array. The
// slab and the table together stay within the budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct WorkerPool;

struct AlignedFree {
  size_t bytes = 0;
  void operator()(float* p) const;
};

// One place of the table: an empty one has no slot.
struct NeuronPlace {
  uint64_t hash = 0;
  float* slot = nullptr;  // the key's bits, then (at outputOffset) the outputs
  uint64_t pass = 0;      // the last pass that named it alive
};

struct NeuronCache {
  size_t budgetBytes = 0;
  size_t outputFloats = 0;         // floats of outputs per entry
  int32_t keyLength = 0;           // weights per key
  size_t keyFloats = 0;            // the key's share of a slot, whole cache lines
  uint64_t pass = 0;               // counts beginNeuronPass calls
  std::vector<NeuronPlace> table;  // a power of two of places, at most half of them taken
  size_t entries = 0;
  std::vector<std::unique_ptr<float[], AlignedFree>> chunks;  // the slab
  size_t slotsMade = 0;
  std::vector<float*> freeSlots;
  std::vector<NeuronPlace> live;  // scratch of dropDeadNeurons
  // Threads that touch a new chunk's pages before its first key is written
  // (the scorer's pool), or none: the thread that writes the keys does.
  WorkerPool* pagePool = nullptr;
  // Totals since the last reset, for the benchmark's hit rate and memory.
  uint64_t lookups = 0;
  uint64_t hits = 0;
  size_t peakBytes = 0;
};

// Empties cache and sets its budget (slab and table), the number of output
// floats per entry and the number of weights per key.
void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats, int32_t keyLength);
// Starts a pass: no entry is alive until findNeuron or addNeuron names it.
void beginNeuronPass(NeuronCache& cache);
// Returns the hash of a weight row's bit patterns.
uint64_t hashWeights(const float* weights, int32_t length);
// Returns the outputs of the entry of exactly these weights (naming it alive),
// or nullptr (always for a length other than the cache's keys). Several threads
// may look up and name entries alive at once (this and keepNeuronAlive), while
// no entry is added or dropped.
float* findNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash);
// Names alive the entry whose weights hash to `hash` (the first, should the
// weights of several share it). It compares no weights: naming an entry alive
// changes no result, so a wrong one kept costs a slot and a missed one its
// computation again when it is asked for.
void keepNeuronAlive(NeuronCache& cache, uint64_t hash);
// Gives back the slots of every entry not named alive in this pass.
void dropDeadNeurons(NeuronCache& cache);
// Adds an alive entry for these weights (the cache's key length) and returns
// the place for its outputs (not yet computed); nullptr when the budget has no
// slot left.
float* addNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash);
// Returns the bytes the slab and the table hold (peakBytes: the most they held).
size_t neuronCacheBytes(const NeuronCache& cache);
