#include "genetic/population.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "genetic/breeding.h"
#include "platform/memory.h"
#include "platform/random.h"

int32_t randomPercent(Random& random) {
  int32_t w = static_cast<int16_t>(random16(random));
  return w % 30 + 1;
}

int32_t jitterSize(Random& random, int32_t base) {
  float f = static_cast<float>(randomPercent(random) / 100.0);
  double product = static_cast<double>(base) * static_cast<double>(f);
  int64_t result = static_cast<int64_t>(base) + static_cast<int64_t>(std::trunc(product));
  // A base near the int32 limits would wrap around; hold it at the limit instead.
  if (result > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (result < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(result);
}

Population createPopulation(Random& random, int32_t baseSize, int32_t layerCount, const int32_t* layerSizes,
                            uint32_t seed) {
  Population population;
  population.baseSize = baseSize;
  random.state = seed;
  population.survivorCount = jitterSize(random, baseSize);
  population.birthQuota = jitterSize(random, baseSize);
  population.survivorLimit = jitterSize(random, baseSize);
  int64_t count = int64_t{population.survivorCount} + population.birthQuota;
  if (count > 0) {
    // Every Organism holds one gene per link: ask for all of them before drawing any.
    uint64_t genes = 0;
    for (int32_t l = 1; l < layerCount; ++l) {
      const uint64_t rows = static_cast<uint64_t>(std::max(layerSizes[l], 0));
      const uint64_t perRow = static_cast<uint64_t>(std::max(layerSizes[l - 1], 0)) + 1;
      genes = memorySum(genes, memoryProduct(rows, perRow));
    }
    requireMemory(memoryProduct(memoryProduct(static_cast<uint64_t>(count), genes), sizeof(Gene)));
    // Reserving the whole count first makes an impossible size fail at once.
    population.organisms.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      auto organism = std::make_unique<Organism>(createOrganism(random, layerCount, layerSizes));
      // One shape for all: share the first Organism's GeneVector boundaries.
      if (i > 0) organism->vectorStart = population.organisms.front()->vectorStart;
      population.organisms.push_back(std::move(organism));
    }
  }
  return population;
}

Organism* selectParent(Random& random, const Population& population, float total) {
  if (population.organisms.empty()) return nullptr;
  float target = static_cast<float>(nextRandom(random) % 100);
  float running = 0.0f;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    running = static_cast<float>(double{running} + double{organism->fitness} / double{total} * 100.0);
    // False for a share that is not a number, so such shares never select.
    if (target < running) return organism.get();
  }
  return population.organisms.back().get();
}

ParentWheel buildParentWheel(const Population& population, float total) {
  ParentWheel wheel;
  const std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  // Every target no share has reached yet falls to the last Organism.
  wheel.pick.fill(organisms.empty() ? 0 : organisms.size() - 1);
  // The targets not yet reached are always `next` ... 99: a running sum that is
  // a number reaches every target below it, and NaN reaches none.
  size_t next = 0;
  float running = 0.0f;
  for (size_t i = 0; i < organisms.size() && next < wheel.pick.size(); ++i) {
    running = static_cast<float>(double{running} + double{organisms[i]->fitness} / double{total} * 100.0);
    while (next < wheel.pick.size() && static_cast<float>(next) < running) wheel.pick[next++] = i;
  }
  return wheel;
}

Organism* spinParentWheel(Random& random, const Population& population, const ParentWheel& wheel) {
  if (population.organisms.empty()) return nullptr;
  const int32_t target = nextRandom(random) % 100;
  return population.organisms[wheel.pick[static_cast<size_t>(target)]].get();
}

namespace {

// Keeps the Organisms not marked removed, in order, and moves the others to removed.
void compact(std::vector<std::unique_ptr<Organism>>& organisms, const std::vector<char>& marked,
             std::vector<std::unique_ptr<Organism>>& removed) {
  size_t kept = 0;
  for (size_t i = 0; i < organisms.size(); ++i) {
    if (marked[i]) {
      removed.push_back(std::move(organisms[i]));
    } else {
      organisms[kept++] = std::move(organisms[i]);
    }
  }
  organisms.resize(kept);
}

// The removal order of the step by step rule when some fitness is NaN: each
// step takes the first Organism left when it is NaN (nothing compares below
// it), else the last of the lowest numbers left (a NaN never becomes the
// choice). The numbers therefore go in the order (fitness rising, later
// position first) whatever the NaNs do, and a NaN goes once it leads.
void cullWithNaN(Population& population, size_t excess, std::vector<std::unique_ptr<Organism>>& gone) {
  std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  std::vector<size_t> numbers;
  for (size_t i = 0; i < organisms.size(); ++i) {
    if (!std::isnan(organisms[i]->fitness)) numbers.push_back(i);
  }
  std::sort(numbers.begin(), numbers.end(), [&](size_t a, size_t b) {
    const float fa = organisms[a]->fitness;
    const float fb = organisms[b]->fitness;
    return fa < fb || (!(fb < fa) && a > b);
  });
  std::vector<char> removed(organisms.size(), 0);
  size_t lead = 0;  // the first Organism left
  size_t nextNumber = 0;
  for (size_t step = 0; step < excess; ++step) {
    while (removed[lead]) ++lead;
    if (std::isnan(organisms[lead]->fitness)) {
      removed[lead] = 1;
    } else {
      removed[numbers[nextNumber++]] = 1;
    }
  }
  compact(organisms, removed, gone);
}

}  // namespace

void cullPopulation(Population& population) {
  std::vector<std::unique_ptr<Organism>> removed;
  cullPopulation(population, removed);
}

void cullPopulation(Population& population, std::vector<std::unique_ptr<Organism>>& gone) {
  std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  const int64_t excess = static_cast<int64_t>(organisms.size()) - int64_t{population.survivorLimit};
  if (excess <= 0) return;
  const bool anyNaN = std::any_of(organisms.begin(), organisms.end(),
                                  [](const std::unique_ptr<Organism>& o) { return std::isnan(o->fitness); });
  if (anyNaN) {
    cullWithNaN(population, static_cast<size_t>(std::min<int64_t>(excess, static_cast<int64_t>(organisms.size()))),
                gone);
    return;
  }
  // Without NaNs each step removes the last of the lowest values left, so the
  // steps together remove the `excess` first in the order (fitness rising, later
  // position first), and the others keep their order. That order is total, so
  // a selection finds the same first `excess` as a sort, in linear time; the
  // keys sit beside the positions, so it reads no Organism.
  struct Key {
    float fitness;
    size_t position;
  };
  std::vector<Key> keys(organisms.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = {organisms[i]->fitness, i};
  const size_t count = std::min(keys.size(), static_cast<size_t>(excess));
  if (count < keys.size()) {
    std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count), keys.end(),
                     [](const Key& a, const Key& b) {
                       return a.fitness < b.fitness || (!(b.fitness < a.fitness) && a.position > b.position);
                     });
  }
  std::vector<char> removed(organisms.size(), 0);
  for (size_t k = 0; k < count; ++k) removed[keys[k].position] = 1;
  compact(organisms, removed, gone);
}

void nextEpoch(Random& random, Population& population) {
  std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  population.age += 1;
  if (!organisms.empty()) randomShuffle(random, organisms);
  // The culled give their gene arrays to this step's children.
  std::vector<std::unique_ptr<Organism>> spares;
  cullPopulation(population, spares);

  population.meanAge = 0.0f;
  population.totalFitness = 0.0f;
  for (const std::unique_ptr<Organism>& organism : organisms) {
    organism->age += 1;
    population.totalFitness = population.totalFitness + organism->fitness;
    population.meanAge = population.meanAge + static_cast<float>(organism->age);
  }
  population.meanAge = population.meanAge / static_cast<float>(organisms.size());

  population.birthQuota = jitterSize(random, population.baseSize);
  population.survivorLimit = jitterSize(random, population.baseSize);

  // Parents come from the survivors only; children join after the loop. The
  // survivors and their total stay as they are while the pairs are drawn, so
  // one wheel serves every pick.
  const BreedingRates rates{population.crossoverChance, population.mutationChance};
  std::vector<std::unique_ptr<Organism>> children;
  const int32_t count = static_cast<int32_t>(organisms.size());
  int64_t counter = 0;
  const ParentWheel wheel = count >= 2 ? buildParentWheel(population, population.totalFitness) : ParentWheel();
  while (count >= 2 && counter < population.birthQuota) {
    Organism* a = spinParentWheel(random, population, wheel);
    Organism* b = spinParentWheel(random, population, wheel);
    while (b == a) b = organisms[static_cast<size_t>(nextRandom(random) % count)].get();
    int32_t k = nextRandom(random) % 5 + 1;
    for (int32_t i = 0; i < k; ++i) {
      std::unique_ptr<Organism> child;
      if (spares.empty()) {
        child = std::make_unique<Organism>();
      } else {
        child = std::move(spares.back());
        spares.pop_back();
      }
      breedInto(random, rates, *a, *b, *child);
      children.push_back(std::move(child));
      counter += 1;
      if (counter >= population.birthQuota) break;
    }
    // Each pair moves the counter once more than it has children.
    counter += 1;
  }
  for (std::unique_ptr<Organism>& child : children) organisms.push_back(std::move(child));
}
