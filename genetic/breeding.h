#pragma once
// Making a child from two parents of the same shape: crossover inside each
// GeneVector, then bit-flip mutation. The parents are never changed.
#include <cstdint>

#include "genetic/organism.h"

struct Population;

// Returns a new unscored child: a copy of a, with parts of some GeneVectors
// taken from b (one operator drawn for the whole child), then possibly mutated.
// Reads only crossoverChance and mutationChance of the population.
Organism breed(const Population& population, const Organism& a, const Organism& b);

// Copies genes 0 ... cut - 1 of GeneVector c from b into child, one draw for cut
// (1 ... n - 1); a GeneVector of fewer than 2 genes is left alone without a draw.
void onePointCrossover(Organism& child, const Organism& b, int32_t c);
// Copies genes 0 ... lo - 1 and hi ... n - 1 of GeneVector c from b into child,
// drawing two distinct cuts; fewer than 3 genes: left alone without a draw.
void twoPointCrossover(Organism& child, const Organism& b, int32_t c);
// With a one-in-|mutationChance| draw, makes 1 ... geneVectorCount(child) bit-flip
// attempts on random genes, discarding flips that would zero a half.
// mutationChance must not be 0. An Organism without genes is left alone after
// the first draw.
void mutate(Organism& child, int32_t mutationChance);
