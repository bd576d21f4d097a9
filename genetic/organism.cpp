/*
 * Draws random genes into one flat array, neuron by neuron, and copies or addresses them. Creation
 * builds a table of boundaries beside the genes. Copies share that table but own their genes, and
 * address lookup searches it.
 */
#include "genetic/organism.h"

#include <algorithm>

#include "platform/random.h"

uint16_t random16(Random& random) { return static_cast<uint16_t>(nextRandom(random) * 2); }

Gene randomGene(Random& random) {
  uint16_t low = random16(random);
  while (low == 0) low = random16(random);
  uint16_t high = random16(random);
  while (high == 0) high = random16(random);
  // Widened before the shift: a uint16_t promotes to int, which a high half of 0x8000 or more
  // would overflow.
  return (static_cast<Gene>(high) << 16) | low;
}

Organism createOrganism(Random& random, int32_t layerCount, const int32_t* layerSizes) {
  Organism organism;
  auto start = std::make_shared<std::vector<int32_t>>(1, 0);
  for (int32_t l = 1; l < layerCount; ++l) {
    // A previous layer of size s gives s + 1 links per neuron (bias first).
    int32_t length = std::max(0, layerSizes[l - 1] + 1);
    for (int32_t neuron = 0; neuron < layerSizes[l]; ++neuron) {
      for (int32_t p = 0; p < length; ++p) organism.genes.push_back(randomGene(random));
      // Layer sizes 2, 3, 1 give the boundaries 0, 3, 6, 9, 13.
      start->push_back(static_cast<int32_t>(organism.genes.size()));
    }
  }
  organism.vectorStart = std::move(start);
  return organism;
}

Organism copyOrganism(const Organism& parent) {
  Organism child;
  copyOrganismInto(parent, child);
  return child;
}

void copyOrganismInto(const Organism& parent, Organism& child) {
  // child must not be parent itself: assign cannot take a range from its own vector.
  child.genes.assign(parent.genes.begin(), parent.genes.end());
  child.vectorStart = parent.vectorStart;
  child.fitness = -1.0f;
  child.age = 0;
  child.slot = -1;
}

GeneAddress geneAddress(const Organism& organism, int32_t j) {
  const std::vector<int32_t>& start = *organism.vectorStart;
  // The last boundary not above j opens the GeneVector holding j (empty vectors skipped).
  auto after = std::upper_bound(start.begin(), start.end(), j);
  // With boundaries 0, 3, 6, 9, 13, j = 7 stops at the 9 (index 3), giving c = 2 and position 1.
  int32_t c = static_cast<int32_t>(after - start.begin()) - 1;
  return {c, j - start[c]};
}
