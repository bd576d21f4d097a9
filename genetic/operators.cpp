/*
 * Moves a population on by one generation per call to evolveEpoch, with the parent choice,
 * crossover, mutation, step control and answer to stagnation each set by GeneticOperators. The
 * epoch reads the fitness values already stored in the organisms, updates the step level and the
 * best-so-far record in GeneticState, then either restarts the population or breeds children
 * through breedWith. Removed organisms go into a spares list and are reused as the storage of new
 * ones. All randomness comes from the one Random passed in, so the order and number of draws
 * decide the result.
 */
#include "genetic/operators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "genetic/breeding.h"
#include "genetic/population.h"
#include "platform/random.h"

// Step size, tournament size, patience and growth limit are not compared, because none of them is
// read under these choices.
bool toolOperators(const GeneticOperators& o) {
  return o.selection == Selection::roulette && o.elitism == 0 && o.crossover == CrossoverKind::cuts &&
         o.mutation == MutationKind::bitFlip && o.stepRule == StepRule::fixed && o.stagnation == Stagnation::none;
}

// The checks run in order and the first one broken gives the message, so later faults stay
// unreported until it is mended.
std::string operatorsRefusal(const GeneticOperators& o) {
  if (o.tournamentSize < 2) return "tournament_size must be at least 2";
  if (o.elitism < 0) return "elitism must be 0 or more";
  // The comparison is negated so that NaN is refused too; isfinite then refuses infinity.
  if (!(o.stepSize > 0.0f) || !std::isfinite(o.stepSize)) return "step_size must be a finite number above 0";
  // Only step mutation reads a step level, so adapting it under bit flips would have no effect.
  if (o.stepRule != StepRule::fixed && o.mutation != MutationKind::step) {
    return "an adaptive step rule needs mutation \"step\"";
  }
  if (o.patience < 1) return "patience must be at least 1";
  if (o.growthLimit < 1) return "growth_limit must be at least 1";
  return "";
}

namespace {

// Compares the exact text, case included. On no match it returns false and leaves out as it was,
// so a caller's default survives.
template <typename T>
bool named(const std::string& name, std::initializer_list<std::pair<const char*, T>> table, T& out) {
  for (const auto& [text, value] : table) {
    if (name == text) {
      out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool selectionNamed(const std::string& name, Selection& out) {
  return named(name, {{"roulette", Selection::roulette}, {"tournament", Selection::tournament}}, out);
}
bool crossoverNamed(const std::string& name, CrossoverKind& out) {
  return named(name, {{"cuts", CrossoverKind::cuts}, {"uniform", CrossoverKind::uniform}}, out);
}
bool mutationNamed(const std::string& name, MutationKind& out) {
  return named(name, {{"bitflip", MutationKind::bitFlip}, {"step", MutationKind::step}}, out);
}
bool stepRuleNamed(const std::string& name, StepRule& out) {
  return named(name,
               {{"fixed", StepRule::fixed}, {"self_adaptive", StepRule::selfAdaptive}, {"one_fifth", StepRule::oneFifth}},
               out);
}
bool stagnationNamed(const std::string& name, Stagnation& out) {
  return named(name, {{"none", Stagnation::none}, {"grow", Stagnation::grow}, {"restart", Stagnation::restart}},
               out);
}

// Gives stepSize * 2^(level / 4), so four levels double the step. Level -5 splits into whole = -2
// and remainder 3: 1.68179283 / 4 is about 0.42 times stepSize.
float stepScale(float stepSize, int32_t level) {
  static const float quarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};
  level = std::clamp(level, -stepLevelLimit, stepLevelLimit);
  // Plain division would round towards zero and make the remainder negative, an index outside
  // quarter.
  const int32_t whole = level >= 0 ? level / 4 : -((-level + 3) / 4);  // floor(level / 4)
  return std::ldexp(stepSize * quarter[level - 4 * whole], whole);
}

// Writes a weight as a fraction of two 16-bit halves, with the largest denominator that keeps the
// numerator in range. For 2.5 the denominator is 32767 / 2.5 cut to 13106 and the numerator 32765.
Gene geneForWeight(float w) {
  constexpr float limit = 32767.0f;
  if (!(w < limit)) return makeGene(32767, 1);  // NaN too
  if (w <= -limit) return makeGene(-32767, 1);
  // Weights inside -1 ... 1 count as 1 here, which holds the denominator at 32767 and avoids
  // dividing by 0.
  const float magnitude = std::fabs(w) > 1.0f ? std::fabs(w) : 1.0f;
  const int32_t denominator = std::clamp(static_cast<int32_t>(limit / magnitude), 1, 32767);
  int32_t numerator = std::clamp(static_cast<int32_t>(std::nearbyint(w * static_cast<float>(denominator))), -32767,
                                 32767);
  // Neither half may be 0, the same rule mutate keeps, so a weight that rounds to 0 becomes
  // 1/32767 with its sign kept.
  if (numerator == 0) numerator = std::signbit(w) ? -1 : 1;
  return makeGene(static_cast<int16_t>(numerator), static_cast<int16_t>(denominator));
}

// Summing four draws favours values near the middle. If the draws are even over 0 ... 32767, their
// sum averages 4 * 16383.5 = 65534, so steps centre on 0 with a standard deviation near 1.
float stepDraw(Random& random) {
  int32_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += nextRandom(random);
  return static_cast<float>(sum - 65534) / 18918.0f;
}

// Picks with replacement, so one organism may be drawn several times. Returns nullptr for an empty
// population or a size below 1.
Organism* tournamentParent(Random& random, const Population& population, int32_t size) {
  const std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  if (organisms.empty()) return nullptr;
  const uint32_t count = static_cast<uint32_t>(organisms.size());
  Organism* winner = nullptr;
  for (int32_t i = 0; i < size; ++i) {
    Organism* pick = organisms[shuffleIndex(random, count)].get();
    // A tie keeps the earlier pick. A NaN never beats a number, and a NaN held as winner gives way
    // to the first number drawn.
    if (winner == nullptr || pick->fitness > winner->fitness ||
        (std::isnan(winner->fitness) && !std::isnan(pick->fitness))) {
      winner = pick;
    }
  }
  return winner;
}

void uniformCrossover(Random& random, Organism& child, const Organism& b, int32_t c) {
  const GeneVectorView from = geneVector(b, c);
  Gene* to = child.genes.data() + (*child.vectorStart)[c];
  int32_t bits = 0;
  for (int32_t p = 0; p < from.length; ++p) {
    // One draw serves 15 genes, a bit each: gene 17 uses bit 2 of the second draw. A set bit takes
    // the gene from b.
    if (p % 15 == 0) bits = nextRandom(random);
    if ((bits >> (p % 15)) & 1) to[p] = from.genes[p];
  }
}

// Moves every gene of one randomly chosen GeneVector, each by its own draw, going through the
// weight and back. geneForWeight keeps the result in range however far it moved.
void stepMutation(Random& random, Organism& child, float scale) {
  const int32_t vectors = geneVectorCount(child);
  if (vectors == 0) return;
  const int32_t c = static_cast<int32_t>(shuffleIndex(random, static_cast<uint32_t>(vectors)));
  const GeneVectorView view = geneVector(child, c);
  Gene* genes = child.genes.data() + (*child.vectorStart)[c];
  for (int32_t p = 0; p < view.length; ++p) {
    const float moved = geneWeight(genes[p]) + scale * stepDraw(random);
    genes[p] = geneForWeight(moved);
  }
}

void breedWith(Random& random, const BreedingRates& rates, const GeneticOperators& operators,
               const GeneticState& state, const Organism& a, const Organism& b, Organism& child) {
  copyOrganismInto(a, child);
  child.stepLevel = a.stepLevel;
  // Only a, the parent copied from, is the yardstick that oneFifthRule later measures this child
  // against.
  child.parentFitness = a.fitness;
  const int32_t vectors = geneVectorCount(child);
  const bool uniform = operators.crossover == CrossoverKind::uniform;
  // Uniform crossover skips this draw, so the two crossover kinds use up the random sequence
  // differently.
  const bool twoPoint = !uniform && nextRandom(random) % 2 == 1;
  for (int32_t c = 0; c < vectors; ++c) {
    // A chance of 1 or below crosses every GeneVector without a draw, which also keeps 0 from
    // being a divisor.
    if (rates.crossoverChance > 1 && nextRandom(random) % rates.crossoverChance != 0) continue;
    if (uniform) {
      uniformCrossover(random, child, b, c);
    } else if (twoPoint) {
      twoPointCrossover(random, child, b, c);
    } else {
      onePointCrossover(random, child, b, c);
    }
  }
  if (operators.stepRule == StepRule::selfAdaptive) {
    // Shifts the level by -1, 0 or 1 before mutation, so the child is mutated with the level it
    // will pass on.
    child.stepLevel = std::clamp(child.stepLevel + nextRandom(random) % 3 - 1, -stepLevelLimit, stepLevelLimit);
  }
  if (operators.mutation == MutationKind::bitFlip) {
    mutate(random, child, rates.mutationChance);
    return;
  }
  // mutationChance is a divisor and must not be 0.
  if (nextRandom(random) % rates.mutationChance != 0) return;
  const int32_t level = operators.stepRule == StepRule::selfAdaptive ? child.stepLevel
                        : operators.stepRule == StepRule::oneFifth   ? state.stepLevel
                                                                     : 0;
  stepMutation(random, child, stepScale(operators.stepSize, level));
}

namespace {

// The highest fitness that is a number, or false when there is none.
bool bestOf(const Population& population, float& best) {
  bool found = false;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    const float f = organism->fitness;
    if (!std::isnan(f) && (!found || f > best)) {
      best = f;
      found = true;
    }
  }
  return found;
}

// Raises the shared level when more than a fifth of the children beat their parent and lowers it
// when fewer do. Of 10 children, 3 better raises it, 2 leaves it and 1 lowers it.
void oneFifthRule(const Population& population, GeneticState& state) {
  int64_t children = 0;
  int64_t better = 0;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    // Survivors have been aged past 0, and organisms made by restart carry a NaN parentFitness, so
    // neither is counted.
    if (organism->age != 0 || std::isnan(organism->parentFitness)) continue;
    children += 1;
    if (organism->fitness > organism->parentFitness) better += 1;
  }
  if (children == 0) return;
  if (5 * better > children) state.stepLevel = std::min(state.stepLevel + 1, stepLevelLimit);
  if (5 * better < children) state.stepLevel = std::max(state.stepLevel - 1, -stepLevelLimit);
}

// Keeps the `keep` fittest (the tool's culling order), handing the others to removed.
void keepFittest(Population& population, int32_t keep, std::vector<std::unique_ptr<Organism>>& removed) {
  // The limit is swapped only for the call, so the one drawn for the next epoch's culling
  // survives.
  const int32_t limit = population.survivorLimit;
  population.survivorLimit = keep;
  cullPopulation(population, removed);
  population.survivorLimit = limit;
}

// Must follow culling, because the parent wheel is built from this total. One NaN fitness makes
// the total NaN.
void ageAndTotal(Population& population) {
  population.meanAge = 0.0f;
  population.totalFitness = 0.0f;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    organism->age += 1;
    population.totalFitness = population.totalFitness + organism->fitness;
    population.meanAge = population.meanAge + static_cast<float>(organism->age);
  }
  population.meanAge = population.meanAge / static_cast<float>(population.organisms.size());
}

// A spare still holds its old contents, so the caller has to overwrite what it relies on.
std::unique_ptr<Organism> takeSpare(std::vector<std::unique_ptr<Organism>>& spares) {
  if (spares.empty()) return std::make_unique<Organism>();
  std::unique_ptr<Organism> spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

void restart(Random& random, Population& population, const GeneticOperators& operators,
             std::vector<std::unique_ptr<Organism>>& spares) {
  // At least one organism stays even without elitism, since its shape is the pattern for the new
  // ones. The result is baseSize fresh organisms on top of those kept.
  keepFittest(population, std::max(operators.elitism, 1), spares);
  ageAndTotal(population);
  // The reference outlives growth of the vector below, because the organism itself is on the heap
  // and only its pointer moves.
  const Organism& shape = *population.organisms.front();
  for (int32_t i = 0; i < population.baseSize; ++i) {
    std::unique_ptr<Organism> fresh = takeSpare(spares);
    fresh->genes.resize(shape.genes.size());
    randomGenes(random, fresh->genes.data(), fresh->genes.size());
    fresh->vectorStart = shape.vectorStart;
    fresh->fitness = -1.0f;
    fresh->age = 0;
    fresh->slot = -1;
    fresh->stepLevel = 0;
    fresh->parentFitness = std::numeric_limits<float>::quiet_NaN();
    population.organisms.push_back(std::move(fresh));
  }
}

}  // namespace

void evolveEpoch(Random& random, Population& population, const GeneticOperators& operators, GeneticState& state) {
  std::vector<std::unique_ptr<Organism>>& organisms = population.organisms;
  population.age += 1;
  // Recorded once, so growth stays bounded by the starting size and not by an already grown one.
  if (state.firstBase == 0) state.firstBase = population.baseSize;

  if (operators.stepRule == StepRule::oneFifth) oneFifthRule(population, state);
  float best = 0.0f;
  if (bestOf(population, best)) {
    // Only a strictly higher best counts as progress; an equal one adds to the stagnant steps.
    if (!state.haveBest || best > state.bestFitness) {
      state.bestFitness = best;
      state.haveBest = true;
      state.stagnantSteps = 0;
    } else {
      state.stagnantSteps += 1;
    }
  }
  std::vector<std::unique_ptr<Organism>> spares;
  if (operators.stagnation != Stagnation::none && state.stagnantSteps >= operators.patience) {
    state.stagnantSteps = 0;
    if (operators.stagnation == Stagnation::grow) {
      const int64_t limit = int64_t{state.firstBase} * operators.growthLimit;
      // Grows by half, at least 1, in 64 bits against overflow. From 100 with a growthLimit of 3
      // the sizes run 150, 225, 300.
      const int64_t grown = int64_t{population.baseSize} + std::max(1, population.baseSize / 2);
      if (population.baseSize < limit) {
        population.baseSize = static_cast<int32_t>(std::min<int64_t>(std::min(grown, limit), INT32_MAX));
        state.growths += 1;
      }
    } else if (!organisms.empty()) {
      state.restarts += 1;
      // Forgets the old record so that the next epoch's best starts a new count, even if it is
      // lower.
      state.haveBest = false;
      restart(random, population, operators, spares);
      return;
    }
  }

  if (!organisms.empty()) randomShuffle(random, organisms);
  // Uses the survivorLimit drawn in the previous epoch. With elitism the whole population may
  // breed first, and culling waits until the children are made.
  if (operators.elitism == 0) cullPopulation(population, spares);
  ageAndTotal(population);
  population.birthQuota = jitterSize(random, population.baseSize);
  population.survivorLimit = jitterSize(random, population.baseSize);

  const BreedingRates rates{population.crossoverChance, population.mutationChance};
  std::vector<std::unique_ptr<Organism>> children;
  const int32_t count = static_cast<int32_t>(organisms.size());
  const bool roulette = operators.selection == Selection::roulette;
  const ParentWheel wheel =
      count >= 2 && roulette ? buildParentWheel(population, population.totalFitness) : ParentWheel();
  auto pick = [&]() {
    return roulette ? spinParentWheel(random, population, wheel)
                    : tournamentParent(random, population, operators.tournamentSize);
  };
  int64_t counter = 0;
  // Two organisms are needed, as redrawing b until it differs from a would never end with one.
  while (count >= 2 && counter < population.birthQuota) {
    Organism* a = pick();
    Organism* b = pick();
    while (b == a) b = organisms[static_cast<size_t>(nextRandom(random) % count)].get();
    const int32_t k = nextRandom(random) % 5 + 1;
    for (int32_t i = 0; i < k; ++i) {
      std::unique_ptr<Organism> child = takeSpare(spares);
      breedWith(random, rates, operators, state, *a, *b, *child);
      children.push_back(std::move(child));
      counter += 1;
      if (counter >= population.birthQuota) break;
    }
    // Each pair costs one extra unit of quota. With a quota of 10 and k = 3 every time, the pairs
    // give 3, 3 and 2 children, 8 in all.
    counter += 1;
  }
  // The children join only after this culling, so they are not ranked before they have been
  // scored.
  if (operators.elitism > 0) keepFittest(population, operators.elitism, spares);
  for (std::unique_ptr<Organism>& child : children) organisms.push_back(std::move(child));
}
