#pragma once
// A toolbox of genetic operators beside the tool's own, chosen by name: tournament
// selection, elitist replacement, uniform crossover, mutation by a scaled random
// step with a fixed, self-adaptive or one-fifth-rule step size, and a population
// that grows or restarts when its best fitness stagnates. Every operator draws
// from the run's generator in the order written here, so a fixed seed reproduces
// the run, and the same step runs on every process of a job with the same draws.
//
// With every choice at its default (toolOperators) evolveEpoch is nextEpoch,
// draw for draw; the command line's modes never use anything else.
#include <cstdint>
#include <string>

#include "genetic/breeding.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "platform/random.h"

enum class Selection : int32_t { roulette = 0, tournament = 1 };
enum class CrossoverKind : int32_t { cuts = 0, uniform = 1 };  // cuts: one or two points, drawn per child
enum class MutationKind : int32_t { bitFlip = 0, step = 1 };
enum class StepRule : int32_t { fixed = 0, selfAdaptive = 1, oneFifth = 2 };
enum class Stagnation : int32_t { none = 0, grow = 1, restart = 2 };

struct GeneticOperators {
  Selection selection = Selection::roulette;
  int32_t tournamentSize = 2;  // at least 2
  // 0: the tool's culling (the survivorLimit fittest survive and parent the
  // children). e >= 1: parents come from every Organism, and only the e fittest
  // live on beside the children.
  int32_t elitism = 0;
  CrossoverKind crossover = CrossoverKind::cuts;
  MutationKind mutation = MutationKind::bitFlip;
  float stepSize = 0.1f;  // the step's scale at level 0 (above 0)
  StepRule stepRule = StepRule::fixed;
  Stagnation stagnation = Stagnation::none;
  int32_t patience = 50;  // steps without a rise of the best fitness before growing or restarting (>= 1)
  int32_t growthLimit = 4;  // grow: the base size reaches at most this many times the first one (>= 1)
};

// The optimizer's own counters beside the Population: what a continued run must
// carry on with (the checkpoint holds it).
struct GeneticState {
  int32_t stepLevel = 0;  // oneFifth: the population's step level
  float bestFitness = 0.0f;
  bool haveBest = false;  // bestFitness was seen
  int32_t stagnantSteps = 0;  // steps since the best fitness last rose
  int32_t restarts = 0;  // restarts made
  int32_t growths = 0;  // growths made
  int32_t firstBase = 0;  // the base size before any growth (0: not yet taken)
};

// Returns true when every choice is the tool's own: evolveEpoch is then nextEpoch.
bool toolOperators(const GeneticOperators& operators);

// Returns the refusal text of operators that cannot run ("" when they can), e.g.
// "tournament_size must be at least 2".
std::string operatorsRefusal(const GeneticOperators& operators);

// Names, as front ends take them: "roulette"/"tournament", "cuts"/"uniform",
// "bitflip"/"step", "fixed"/"self_adaptive"/"one_fifth", "none"/"grow"/"restart".
// Each returns false for an unknown name.
bool selectionNamed(const std::string& name, Selection& out);
bool crossoverNamed(const std::string& name, CrossoverKind& out);
bool mutationNamed(const std::string& name, MutationKind& out);
bool stepRuleNamed(const std::string& name, StepRule& out);
bool stagnationNamed(const std::string& name, Stagnation& out);

// Steps are kept as levels: level L scales the step by 2^(L/4), from 2^-10 to 2^10.
constexpr int32_t stepLevelLimit = 40;
// Returns stepSize * 2^(level / 4) (level clamped to the limits), in float32 from
// a table of the four quarter powers: the same bits on every machine.
float stepScale(float stepSize, int32_t level);

// Returns the gene closest to weight w on a fixed grid: denominator
// trunc(32767 / max(1, |w|)), numerator round-half-even(w * denominator) held to
// +-32767 and away from 0 (the smallest magnitude of the sign then); w beyond
// +-32767 (or NaN, which reads as +32767) is held there.
Gene geneForWeight(float w);

// Returns one step of about unit spread: the sum of four draws, centred and
// divided by 18918 (the sum's standard deviation), in float32.
float stepDraw(Random& random);

// Tournament: `size` picks, each shuffleIndex(count) (one draw for up to 32768
// Organisms); the fittest picked wins, the first of equal ones, a number over NaN.
// nullptr (no draw) for an empty Population.
Organism* tournamentParent(Random& random, const Population& population, int32_t size);

// Uniform crossover of GeneVector c: gene p comes from b when bit (p mod 15) of
// the draw made at every 15th position (p = 0, 15, 30, ...) is 1.
void uniformCrossover(Random& random, Organism& child, const Organism& b, int32_t c);

// Step mutation of one GeneVector (one neuron's weights), c = shuffleIndex of the
// GeneVector count: each of its genes in order becomes w + scale * stepDraw, held
// on geneForWeight's grid. The child's other neurons stay their parents', which
// the scorer's neuron cache finds again. Nothing (no draw) without GeneVectors.
void stepMutation(Random& random, Organism& child, float scale);

// breedInto with the chosen operators, in this order of draws: crossover (cuts:
// the tool's operator draw, chance draws and cut draws; uniform: per GeneVector
// its chance draw when crossoverChance > 1, then its bit draws); selfAdaptive: one
// draw d (mod 3, minus 1) added to A's level; mutation: the chance draw, then
// bitFlip's draws (mutate) or stepMutation's at the child's scale (selfAdaptive:
// its level; oneFifth: the population's; fixed: level 0). The child carries A's
// fitness as parentFitness.
void breedWith(Random& random, const BreedingRates& rates, const GeneticOperators& operators,
               const GeneticState& state, const Organism& a, const Organism& b, Organism& child);

// One generation step with the chosen operators, in this order:
//  1. age += 1.
//  2. Without draws: oneFifth moves the population's level one up when more than a
//     fifth of the Organisms of age 0 beat their parentFitness, one down when fewer
//     (none of age 0: unchanged); the best fitness (a number) is compared with the
//     best seen: a rise resets stagnantSteps, else it counts one more.
//  3. When stagnantSteps reaches patience (then reset): grow adds half the base
//     size (at least 1, up to growthLimit times the first base); restart keeps the
//     max(elitism, 1) fittest, ages them and totals them as in 6, and appends
//     baseSize fresh random Organisms (createOrganism's draws, the same shape, step
//     level 0); the step ends there.
//  4. randomShuffle, as nextEpoch.
//  5. elitism 0: the tool's culling to survivorLimit.
//  6. Ages and totals as nextEpoch; then the birthQuota and survivorLimit draws.
//  7. Pairs as nextEpoch (A, B, the redraw of B, k), A and B by roulette (one wheel
//     over the parents) or tournament; each child by breedWith.
//  8. elitism e >= 1: the e fittest of the parents stay (the last of equal ones go
//     first, as culling takes them); then the children join in birth order.
// Breeds nothing while fewer than two Organisms are alive.
void evolveEpoch(Random& random, Population& population, const GeneticOperators& operators, GeneticState& state);
