#pragma once
// Making a child from two parents of the same shape: crossover inside each
// GeneVector, then bit-flip mutation. The parents are never changed.
#include <cstdint>

#include "genetic/organism.h"
#include "platform/random.h"

// How often breeding crosses a GeneVector over (one in crossoverChance; every
// one at 1 or below) and mutates a child (one in mutationChance, never 0).
struct BreedingRates {
  int32_t crossoverChance = 2;
  int32_t mutationChance = 1000;
};

// Returns a new unscored child: a copy of a, with parts of some GeneVectors
// taken from b (one operator drawn for the whole child), then possibly mutated.
Organism breed(Random& random, const BreedingRates& rates, const Organism& a, const Organism& b);
// breed into child, whatever it held (an Organism culled earlier): its gene
// array is reused when large enough, with the same draws and the same child.
void breedInto(Random& random, const BreedingRates& rates, const Organism& a, const Organism& b, Organism& child);

// Copies genes 0 ... cut - 1 of GeneVector c from b into child, one draw for cut
// (1 ... n - 1); a GeneVector of fewer than 2 genes is left alone without a draw.
void onePointCrossover(Random& random, Organism& child, const Organism& b, int32_t c);
// Copies genes 0 ... lo - 1 and hi ... n - 1 of GeneVector c from b into child,
// drawing two distinct cuts; fewer than 3 genes: left alone without a draw.
void twoPointCrossover(Random& random, Organism& child, const Organism& b, int32_t c);
// With a one-in-|mutationChance| draw, makes 1 ... geneVectorCount(child) bit-flip
// attempts on random genes, discarding flips that would zero a half.
// mutationChance must not be 0. An Organism without genes is left alone after
// the first draw.
void mutate(Random& random, Organism& child, int32_t mutationChance);
