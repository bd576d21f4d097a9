#include "genetic/breeding.h"

#include <cassert>

#include "platform/random.h"

namespace {

// One in `chance`: a draw (never negative) with remainder 0. A negative chance
// acts like its magnitude, since the remainder takes the draw's sign.
bool oneIn(Random& random, int32_t chance) { return nextRandom(random) % chance == 0; }

Gene* mutableGeneVector(Organism& organism, int32_t c) { return organism.genes.data() + (*organism.vectorStart)[c]; }

}  // namespace

void onePointCrossover(Random& random, Organism& child, const Organism& b, int32_t c) {
  GeneVectorView from = geneVector(b, c);
  int32_t n = from.length;
  if (n <= 1) return;
  int32_t cut = nextRandom(random) % (n - 1) + 1;
  Gene* to = mutableGeneVector(child, c);
  for (int32_t p = 0; p < cut; ++p) to[p] = from.genes[p];
}

void twoPointCrossover(Random& random, Organism& child, const Organism& b, int32_t c) {
  GeneVectorView from = geneVector(b, c);
  int32_t n = from.length;
  if (n <= 2) return;
  int32_t a = nextRandom(random) % (n - 1) + 1;
  int32_t other = nextRandom(random) % (n - 1) + 1;
  while (other == a) other = nextRandom(random) % (n - 1) + 1;
  int32_t lo = a < other ? a : other;
  int32_t hi = a < other ? other : a;
  Gene* to = mutableGeneVector(child, c);
  for (int32_t p = 0; p < lo; ++p) to[p] = from.genes[p];
  for (int32_t p = hi; p < n; ++p) to[p] = from.genes[p];
}

void mutate(Random& random, Organism& child, int32_t mutationChance) {
  assert(mutationChance != 0);
  if (!oneIn(random, mutationChance)) return;
  // Nothing to pick from: both later draws would divide by a count of 0.
  if (geneCount(child) == 0) return;
  int32_t attempts = nextRandom(random) % geneVectorCount(child) + 1;
  for (int32_t i = 0; i < attempts; ++i) {
    int32_t index = nextRandom(random) % geneCount(child);
    int32_t bit = nextRandom(random) % 32;
    Gene flipped = child.genes[index] ^ (Gene{1} << bit);
    if ((flipped & 0xffffu) != 0 && (flipped >> 16) != 0) child.genes[index] = flipped;
  }
}

Organism breed(Random& random, const BreedingRates& rates, const Organism& a, const Organism& b) {
  Organism child;
  breedInto(random, rates, a, b, child);
  return child;
}

void breedInto(Random& random, const BreedingRates& rates, const Organism& a, const Organism& b, Organism& child) {
  copyOrganismInto(a, child);
  bool twoPoint = nextRandom(random) % 2 == 1;
  for (int32_t c = 0; c < geneVectorCount(child); ++c) {
    // The chance draw comes before any length test, so short GeneVectors use it too.
    if (rates.crossoverChance > 1 && !oneIn(random, rates.crossoverChance)) continue;
    if (twoPoint) {
      twoPointCrossover(random, child, b, c);
    } else {
      onePointCrossover(random, child, b, c);
    }
  }
  mutate(random, child, rates.mutationChance);
}
