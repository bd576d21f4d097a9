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

void randomGenes(Random& random, Gene* genes, size_t count) {
  // The generator jumped ahead by one to four steps from one state: the four
  // draws of two genes do not wait on each other, where one step after another
  // each multiply waits on the one before. A draw of 0 (which randomGene draws
  // again) sends those two genes through randomGene.
  constexpr uint32_t a1 = 214013u, c1 = 2531011u;
  constexpr uint32_t a2 = a1 * a1, c2 = c1 * a1 + c1;
  constexpr uint32_t a3 = a2 * a1, c3 = c2 * a1 + c1;
  constexpr uint32_t a4 = a3 * a1, c4 = c3 * a1 + c1;
  auto word = [](uint32_t state) { return static_cast<uint32_t>(static_cast<uint16_t>(((state >> 16) & 0x7fffu) * 2)); };
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const uint32_t s = random.state;
    const uint32_t w1 = word(s * a1 + c1), w2 = word(s * a2 + c2), w3 = word(s * a3 + c3), w4 = word(s * a4 + c4);
    if (w1 == 0 || w2 == 0 || w3 == 0 || w4 == 0) {
      genes[i] = randomGene(random);
      genes[i + 1] = randomGene(random);
      continue;
    }
    genes[i] = (w2 << 16) | w1;
    genes[i + 1] = (w4 << 16) | w3;
    random.state = s * a4 + c4;
  }
  for (; i < count; ++i) genes[i] = randomGene(random);
}

Organism createOrganism(Random& random, int32_t layerCount, const int32_t* layerSizes) {
  Organism organism;
  auto start = std::make_shared<std::vector<int32_t>>(1, 0);
  size_t total = 0;
  for (int32_t l = 1; l < layerCount; ++l) {
    total += static_cast<size_t>(std::max(0, layerSizes[l - 1] + 1)) * static_cast<size_t>(std::max(0, layerSizes[l]));
  }
  // Drawn in order, GeneVector after GeneVector: all at once.
  organism.genes.resize(total);
  randomGenes(random, organism.genes.data(), total);
  size_t filled = 0;
  for (int32_t l = 1; l < layerCount; ++l) {
    // A previous layer of size s gives s + 1 links per neuron (bias first).
    const size_t length = static_cast<size_t>(std::max(0, layerSizes[l - 1] + 1));
    for (int32_t neuron = 0; neuron < layerSizes[l]; ++neuron) {
      filled += length;
      start->push_back(static_cast<int32_t>(filled));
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
