#pragma once
// Where the genetic optimizer meets the network: an Organism's genes become weights.
#include "genetic/organism.h"
#include "net/network.h"

// Writes gene j of organism (geneWeight) into weight j of network, for every link
// outside the input layer; the input coefficients stay. The Organism must come
// from the network's layer sizes; extra genes or weights on either side are left alone.
void applyOrganism(Network& network, const Organism& organism);
