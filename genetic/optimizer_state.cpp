/*
 * Turns the optimizer's generator, Population and counters into a flat run of untagged fields and
 * rebuilds them from it. Field order is the whole format, so the writer and the reader must list
 * the same fields in the same order. The GeneVector boundaries go out once, ahead of the
 * Organisms, because the reader needs their last entry to know how many genes each Organism has.
 */
#include "genetic/optimizer_state.h"

#include <memory>
#include <utility>
#include <vector>

// Copies field by field because the Organisms are held by unique_ptr; a field added to Population
// must be added here too. The copied Organisms own their genes but share the immutable vectorStart
// with the originals.
Population copyPopulation(const Population& population) {
  Population copy;
  copy.crossoverChance = population.crossoverChance;
  copy.mutationChance = population.mutationChance;
  copy.baseSize = population.baseSize;
  copy.age = population.age;
  copy.meanAge = population.meanAge;
  copy.totalFitness = population.totalFitness;
  copy.survivorCount = population.survivorCount;
  copy.birthQuota = population.birthQuota;
  copy.survivorLimit = population.survivorLimit;
  copy.organisms.reserve(population.organisms.size());
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    copy.organisms.push_back(std::make_unique<Organism>(*organism));
  }
  return copy;
}

void writeOptimizerState(ByteWriter& out, const Random& random, const Population& population,
                         const GeneticState& genetic) {
  putU32(out, random.state);
  putI32(out, population.crossoverChance);
  putI32(out, population.mutationChance);
  putI32(out, population.baseSize);
  putI32(out, population.age);
  putF32(out, population.meanAge);
  putF32(out, population.totalFitness);
  putI32(out, population.survivorCount);
  putI32(out, population.birthQuota);
  putI32(out, population.survivorLimit);
  // Every Organism has the same shape: its GeneVector starts once.
  const std::vector<int32_t> none{0};
  // Without a shape to take, the single boundary 0 is written, since the reader refuses an empty
  // list; it reads back as no GeneVectors and no genes.
  const std::vector<int32_t>& start =
      population.organisms.empty() || population.organisms.front()->vectorStart == nullptr
          ? none
          : *population.organisms.front()->vectorStart;
  putU64(out, start.size());
  for (int32_t s : start) putI32(out, s);
  putU64(out, population.organisms.size());
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    putF32(out, organism->fitness);
    putI32(out, organism->age);
    putI32(out, organism->stepLevel);
    putF32(out, organism->parentFitness);
    // No gene count is written: each Organism must hold exactly as many genes as the last boundary
    // says, or all later fields shift.
    for (Gene gene : organism->genes) putU32(out, gene);
  }
  putI32(out, genetic.stepLevel);
  putF32(out, genetic.bestFitness);
  putU32(out, genetic.haveBest ? 1 : 0);
  putI32(out, genetic.stagnantSteps);
  putI32(out, genetic.restarts);
  putI32(out, genetic.growths);
  putI32(out, genetic.firstBase);
}

bool readOptimizerState(ByteReader& in, uint32_t version, Random& random, Population& population,
                        GeneticState& genetic) {
  if (version != 1) return false;
  random.state = getU32(in);
  population = Population();
  population.crossoverChance = getI32(in);
  population.mutationChance = getI32(in);
  population.baseSize = getI32(in);
  population.age = getI32(in);
  population.meanAge = getF32(in);
  population.totalFitness = getF32(in);
  population.survivorCount = getI32(in);
  population.birthQuota = getI32(in);
  population.survivorLimit = getI32(in);
  const uint64_t starts = getCount(in, 4);
  if (in.overrun || starts == 0) return false;
  auto start = std::make_shared<std::vector<int32_t>>(starts);
  for (int32_t& s : *start) s = getI32(in);
  if (in.overrun || start->front() != 0) return false;
  // Equal neighbours pass, as an empty GeneVector. Starting at 0 and never falling also keeps the
  // last boundary from being negative, so the cast below cannot wrap.
  for (size_t c = 1; c < start->size(); ++c) {
    if ((*start)[c] < (*start)[c - 1]) return false;
  }
  const uint64_t genes = static_cast<uint64_t>(start->back());
  // Each Organism takes four 4-byte fields plus 4 bytes per gene: boundaries 0, 3, 6 give 6 genes
  // and 40 bytes.
  const uint64_t organisms = getCount(in, 16 + 4 * genes);
  if (in.overrun) return false;
  std::shared_ptr<const std::vector<int32_t>> layout = std::move(start);
  population.organisms.reserve(organisms);
  for (uint64_t o = 0; o < organisms; ++o) {
    auto organism = std::make_unique<Organism>();
    organism->vectorStart = layout;
    organism->fitness = getF32(in);
    organism->age = getI32(in);
    organism->stepLevel = getI32(in);
    organism->parentFitness = getF32(in);
    organism->genes.resize(genes);
    for (Gene& gene : organism->genes) gene = getU32(in);
    if (in.overrun) return false;
    population.organisms.push_back(std::move(organism));
  }
  genetic = GeneticState();
  genetic.stepLevel = getI32(in);
  genetic.bestFitness = getF32(in);
  genetic.haveBest = getU32(in) != 0;
  genetic.stagnantSteps = getI32(in);
  genetic.restarts = getI32(in);
  genetic.growths = getI32(in);
  genetic.firstBase = getI32(in);
  // The counters are read unchecked, so a payload cut short within them is caught here.
  return !in.overrun;
}
