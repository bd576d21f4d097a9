#pragma once
// Outputs of first-hidden-layer neurons over every Sample of the training set,
// keyed by the bit patterns of the neuron's weights (bias first): a neuron's
// outputs depend on nothing else, so a hit is exact. A child copies most of its
// neurons whole from a parent, so it only pays for the ones crossover or
// mutation changed. A hit compares the bits themselves; the hash only finds
// candidates.
//
// Every entry has the same size, so the outputs live in a slab of fixed-size
// slots, allocated once and reused: no allocation and no zero-fill per entry
// (the kernel writes every value). Each pass names the neurons still alive
// (those of the candidates scored and of those kept); the others give their
// slots back before new ones are taken. Memory is bounded by a budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct NeuronEntry {
  std::vector<uint32_t> key;  // the weights' bit patterns, in full
  uint64_t hash = 0;
  float* outputs = nullptr;  // one value per Sample (block layout), after the activation
  uint64_t pass = 0;         // the last pass that named it alive
};

struct AlignedFree {
  size_t bytes = 0;
  void operator()(float* p) const;
};

struct NeuronCache {
  size_t budgetSlots = 0;
  size_t outputFloats = 0;  // floats per entry
  uint64_t pass = 0;        // counts beginNeuronPass calls
  std::unordered_multimap<uint64_t, std::unique_ptr<NeuronEntry>> entries;
  std::vector<std::unique_ptr<float[], AlignedFree>> chunks;  // the slab
  size_t slotsMade = 0;
  std::vector<float*> freeSlots;
  // Totals since the last reset, for the benchmark's hit rate and memory.
  uint64_t lookups = 0;
  uint64_t hits = 0;
  size_t peakBytes = 0;
};

// Empties cache and sets its budget and the number of output floats per entry.
void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats);
// Starts a pass: no entry is alive until findNeuron or addNeuron names it.
void beginNeuronPass(NeuronCache& cache);
// Returns the hash of a weight row's bit patterns.
uint64_t hashWeights(const float* weights, int32_t length);
// Returns the entry of exactly these weights (naming it alive), or nullptr.
NeuronEntry* findNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash);
// Gives back the slots of every entry not named alive in this pass.
void dropDeadNeurons(NeuronCache& cache);
// Adds an alive entry for these weights with a slot for its outputs (not yet
// computed); nullptr when the budget has no slot left.
NeuronEntry* addNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash);
// Returns the bytes the slab holds (peakBytes: the most it held).
size_t neuronCacheBytes(const NeuronCache& cache);
