#pragma once
// The optimizer's state: the living Organisms and the sizes that steer one
// generation step, each redrawn as the base size varied by -27 % ... +29 %.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "genetic/organism.h"
#include "platform/random.h"

struct Population {
  // Order matters: selection, culling ties and the best-Organism search depend on it.
  std::vector<std::unique_ptr<Organism>> organisms;
  int32_t crossoverChance = 2;
  int32_t mutationChance = 1000;
  int32_t baseSize = 0;
  int32_t age = 0;
  float meanAge = 0.0f;
  float totalFitness = 0.0f;
  int32_t survivorCount = 0;
  int32_t birthQuota = 0;
  int32_t survivorLimit = 0;
};

// Returns an odd percentage from -27 to 29 (one random16 draw).
int32_t randomPercent(Random& random);
// Returns base varied by randomPercent, clamped to the int32 range.
int32_t jitterSize(Random& random, int32_t base);

// Returns a new Population of jittered size for the given layer sizes, after
// reseeding random with seed (the calendar clock, in a run). Ends
// in std::bad_alloc (or the installed out-of-memory handler) when the sizes
// cannot be held.
Population createPopulation(Random& random, int32_t baseSize, int32_t layerCount, const int32_t* layerSizes,
                            uint32_t seed);

// Returns a roulette-wheel pick weighted by fitness / total (the last Organism
// when no share reaches the target); nullptr only for an empty Population.
Organism* selectParent(Random& random, const Population& population, float total);

// selectParent for every target at once: the target is a draw mod 100, so the
// wheel holds, for each of the 100 targets, the index selectParent returns for
// it. Built in one walk of the running sums, formed exactly as selectParent
// forms them, so a spin picks what selectParent picks for the same draw,
// whatever the shares are (ties, zeros, NaN, a sum that falls back).
struct ParentWheel {
  std::array<size_t, 100> pick{};
};

// Returns the wheel of population for total (meaningless for an empty Population).
ParentWheel buildParentWheel(const Population& population, float total);
// Returns what selectParent(population, total) returns, drawing the same one
// number, for the wheel built from that population and total; nullptr (no
// draw) for an empty Population.
Organism* spinParentWheel(Random& random, const Population& population, const ParentWheel& wheel);

// Removes the lowest-fitness Organism (the last of equal ones) while more than
// survivorLimit remain, keeping the others in order.
void cullPopulation(Population& population);
// cullPopulation, handing the removed Organisms to removed (appended) instead
// of freeing them.
void cullPopulation(Population& population, std::vector<std::unique_ptr<Organism>>& removed);

// One generation step: shuffle, cull, age and total the survivors, redraw the
// sizes, then append the children bred from roulette-picked pairs.
// Breeds nothing while fewer than two Organisms are alive.
void nextEpoch(Random& random, Population& population);
