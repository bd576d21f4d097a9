#pragma once
// Outputs of first-hidden-layer neurons over every Sample of the training set,
// keyed by the neuron's GeneVector. A child copies most GeneVectors whole from a
// parent, and a neuron with the same genes gives the same outputs on the same
// inputs, so a child only pays for the neurons that crossover or mutation
// changed. A hit compares the genes themselves; the hash only finds candidates.
// Memory is bounded: least recently used entries make room for new ones.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "genetic/organism.h"
#include "net/aligned_buffer.h"

struct NeuronEntry {
  std::vector<Gene> genes;  // the key, in full
  uint64_t hash = 0;
  FloatBuffer outputs;      // one value per Sample (block layout), after the activation
  uint64_t lastPass = 0;    // the scoring pass that used it last
  std::list<NeuronEntry*>::iterator age;  // place in the use order
};

struct NeuronCache {
  size_t budgetBytes = 0;
  size_t usedBytes = 0;
  size_t outputFloats = 0;  // floats per entry
  uint64_t pass = 0;        // counts beginNeuronPass calls
  std::unordered_multimap<uint64_t, std::unique_ptr<NeuronEntry>> entries;
  std::list<NeuronEntry*> useOrder;  // least recently used first
  // Totals since the last reset, for the benchmark's hit rate.
  uint64_t lookups = 0;
  uint64_t hits = 0;
};

// Empties cache and sets its budget and the number of output floats per entry.
void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats);
// Starts a scoring pass: entries used from now on are kept until the next pass.
void beginNeuronPass(NeuronCache& cache);
// Returns the hash of a GeneVector.
uint64_t hashGenes(const Gene* genes, int32_t length);
// Returns the entry with exactly these genes (marking it used in this pass), or nullptr.
NeuronEntry* findNeuron(NeuronCache& cache, const Gene* genes, int32_t length, uint64_t hash);
// Adds an entry for these genes, its outputs not yet computed, evicting entries
// not used in this pass as the budget needs; returns nullptr when they cannot make room.
NeuronEntry* addNeuron(NeuronCache& cache, const Gene* genes, int32_t length, uint64_t hash);
