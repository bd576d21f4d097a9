#include "training/organism_weights.h"

#include <algorithm>

void applyOrganism(Network& network, const Organism& organism) {
  // Genes and weights share one order: layer by layer, neuron by neuron, bias first.
  const size_t count = std::min(network.weights.size(), organism.genes.size());
  for (size_t j = 0; j < count; ++j) network.weights[j] = geneWeight(organism.genes[j]);
}
