#pragma once
// A candidate weight set: one gene per link of every neuron outside the input
// layer. A gene packs two signed 16-bit integers whose quotient is the weight.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/random.h"

// Bits 16-31: signed numerator; bits 0-15: signed denominator. Neither half is ever 0.
using Gene = uint32_t;

// Locates one gene: GeneVector `vectorIndex`, gene `position` inside it.
struct GeneAddress {
  int32_t vectorIndex;
  int32_t position;
};

// The genes of one neuron: position 0 is its bias link, then one per neuron of
// the previous layer. Points into the Organism's gene array.
struct GeneVectorView {
  const Gene* genes;
  int32_t length;
};

struct Organism {
  // Every GeneVector back to back, in creation order: flat index j is the j-th
  // link the network walk visits, which is what geneAddresses[j] stands for.
  std::vector<Gene> genes;
  // GeneVector c is genes[vectorStart[c]] ... genes[vectorStart[c + 1] - 1];
  // one entry more than there are GeneVectors. Immutable, so copies of an
  // Organism share it.
  std::shared_ptr<const std::vector<int32_t>> vectorStart;
  float fitness = -1.0f;
  int32_t age = 0;
  // The row its scorer keeps for it (training/population_scorer.h), handed out
  // by the scorer; -1 until it is first scored. A copy is a new Organism: none.
  int32_t slot = -1;
  // Used only by the operators beyond the tool's (genetic/operators.h): the step
  // level a self-adaptive child inherits and varies, and its first parent's
  // fitness (NaN for an Organism without parents), which the one-fifth rule reads.
  int32_t stepLevel = 0;
  float parentFitness = std::numeric_limits<float>::quiet_NaN();
};

// Returns the gene word with the given halves.
inline Gene makeGene(int16_t numerator, int16_t denominator) {
  return (static_cast<Gene>(static_cast<uint16_t>(numerator)) << 16) | static_cast<uint16_t>(denominator);
}
// Returns the signed high half.
inline int16_t geneNumerator(Gene gene) { return static_cast<int16_t>(gene >> 16); }
// Returns the signed low half.
inline int16_t geneDenominator(Gene gene) { return static_cast<int16_t>(gene & 0xffffu); }

// Returns numerator / denominator as float. Both halves are exact floats and
// the float quotient is correctly rounded, so this equals the double quotient
// rounded once to float for every gene word.
inline float geneWeight(Gene gene) {
  return static_cast<float>(geneNumerator(gene)) / static_cast<float>(geneDenominator(gene));
}

// Returns the number of genes (one per link outside the input layer).
inline int32_t geneCount(const Organism& organism) { return static_cast<int32_t>(organism.genes.size()); }
// Returns the number of GeneVectors (one per neuron outside the input layer).
inline int32_t geneVectorCount(const Organism& organism) {
  return organism.vectorStart == nullptr ? 0 : static_cast<int32_t>(organism.vectorStart->size()) - 1;
}

// Returns one draw doubled into a 16-bit word: even, 0 ... 65534.
uint16_t random16(Random& random);
// Returns a gene with both halves drawn by random16 (low first, then high),
// each redrawn while it is 0.
Gene randomGene(Random& random);
// Fills genes[0 ... count - 1] as count calls of randomGene would, in order,
// leaving random where they would.
void randomGenes(Random& random, Gene* genes, size_t count);

// Returns an Organism with random genes for the given layer sizes (layer 0 is
// the input layer): one GeneVector per neuron of layers 1 ... layerCount - 1,
// drawn in order. No genes when layerCount <= 1.
Organism createOrganism(Random& random, int32_t layerCount, const int32_t* layerSizes);
// Returns a deep copy of the parent's genes, unscored (fitness -1, age 0, no slot).
Organism copyOrganism(const Organism& parent);
// copyOrganism into child, whatever it held: its gene array is reused when large enough.
void copyOrganismInto(const Organism& parent, Organism& child);

// Returns GeneVector c (0 <= c < geneVectorCount(organism)) as pointer and length.
inline GeneVectorView geneVector(const Organism& organism, int32_t c) {
  const std::vector<int32_t>& start = *organism.vectorStart;
  return {organism.genes.data() + start[c], start[c + 1] - start[c]};
}
// Returns the address of flat gene index j (0 <= j < geneCount(organism)).
GeneAddress geneAddress(const Organism& organism, int32_t j);
