#include "training/population_scorer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/fitness.h"
#include "net/propagate.h"
#include "scoring/neuron_cache.h"
#include "training/organism_weights.h"

namespace {

// The neuron cache's budget: what the living population can use, about one
// entry (its key and its output row) per first-layer neuron of populationSize Organisms (the
// survivors of a step and the neurons their children share with them); but no
// more than the data the run holds anyway, so that the cache is never the
// largest thing in memory: 16 times the input block (every input of every
// training Sample, as the scorer holds them), or half the population's genes
// (a large population on a small set: the run holds its genes and its
// children's, and the cache stays within half of what the plain reading
// takes), or 32 MiB, whichever is most. The scorer caps it at a quarter of the memory the process
// can get. An Organism whose neurons do not fit is scored without the cache,
// with the same result.
size_t defaultCacheBytes(size_t samples, const Network& network, const Population& population, int32_t populationSize) {
  // Under a relay a row covers this share's slots only.
  const size_t rowBytes = (samples + blockSamples - 1) / blockSamples * blockSamples * sizeof(float);
  const size_t neurons =
      static_cast<size_t>(std::max(populationSize, 1)) * static_cast<size_t>(neuronsOf(network.layers[1]));
  // An entry holds its key (the neuron's weights) beside its outputs: for a wide
  // input layer the key is a large part of it.
  const size_t keyBytes = (static_cast<size_t>(std::max(inputsOf(network), 0)) + 1) * sizeof(float);
  const size_t wanted = std::max<size_t>(rowBytes + keyBytes, neurons * (rowBytes + keyBytes));
  const size_t inputBlock = rowBytes * static_cast<size_t>(std::max(inputsOf(network), 1));
  size_t genes = 0;
  if (!population.organisms.empty()) {
    genes = population.organisms.size() * population.organisms.front()->genes.size() * sizeof(Gene);
  }
  return std::min(wanted, std::max({16 * inputBlock, genes / 2, size_t{32} << 20}));
}

// True when organism holds a row that no other living Organism claimed in this pass.
bool holdsRow(const PopulationScorer& scorer, const Organism& organism) {
  const int32_t slot = organism.slot;
  if (slot < 0 || static_cast<size_t>(slot) >= scorer.rows.size()) return false;
  const uint64_t pass = scorer.rows[static_cast<size_t>(slot)].pass;
  return pass != 0 && pass != scorer.pass;
}

// Gives every living Organism its row for this pass: a survivor keeps the one it
// was scored in; a newborn (or an Organism the scorer never saw) takes a row left
// by the dead, whose rows are freed first, and is listed in seated.
void seatPopulation(PopulationScorer& scorer, Population& population, std::vector<Organism*>& seated) {
  const uint64_t pass = ++scorer.pass;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    if (organism->age > 0 && holdsRow(scorer, *organism)) {
      scorer.rows[static_cast<size_t>(organism->slot)].pass = pass;
    } else {
      seated.push_back(organism.get());
    }
  }
  for (size_t r = 0; r < scorer.rows.size(); ++r) {
    ScoredRow& row = scorer.rows[r];
    if (row.pass != 0 && row.pass != pass) {
      row.pass = 0;
      scorer.freeRows.push_back(static_cast<int32_t>(r));
    }
  }
  for (Organism* organism : seated) {
    if (scorer.freeRows.empty()) {
      scorer.freeRows.push_back(static_cast<int32_t>(scorer.rows.size()));
      scorer.rows.emplace_back();
    }
    organism->slot = scorer.freeRows.back();
    scorer.freeRows.pop_back();
    ScoredRow& row = scorer.rows[static_cast<size_t>(organism->slot)];
    row.pass = pass;
    row.meanOutput1 = 0.0f;
    row.meanOutput2 = 0.0f;
  }
}

ScoredRow& rowOf(PopulationScorer& scorer, const Organism& organism) {
  return scorer.rows[static_cast<size_t>(organism.slot)];
}

// One Organism and one Sample at a time, on a copy of the network.
void scorePlainly(const std::vector<Organism*>& newborns, const ScoringTarget& target,
                  std::vector<EvaluationResult>& results) {
  Network network = *target.network;
  std::vector<float> work(propagateWorkSize(network));
  for (size_t o = 0; o < newborns.size(); ++o) {
    applyOrganism(network, *newborns[o]);
    evaluateNetwork(network, *target.training, target.TH, target.fitness, work.data(), results[o]);
  }
}

// Writes the weights of organisms[0 ... count - 1] to out[0 ... count - 1], on
// the scorer's threads when there are enough of them to share. A weight costs
// some 16 multiply-adds' worth: its row was read in the last pass by the
// threads that hashed and scored it, whose caches give its lines up only one
// by one to the thread that writes it (on one thread alone, 38 rows of 60-20-1
// took twice as long with 7 helpers about as without).
void makeWeights(PopulationScorer& scorer, const Network& network, const Organism* const* organisms,
                 float* const* out, size_t count) {
  const double work = 16.0 * static_cast<double>(count) * static_cast<double>(network.weights.size());
  scorer.batch.pool->run(
      count, [&](size_t o, int) { organismWeights(network, *organisms[o], out[o]); }, threadsForWork(scorer.batch, work));
}

// Without the cache no survivor's weights are read again: the newborns' are
// worked out a group at a time (a few per thread) into buffers reused from pass
// to pass, and the rows hold none, so that a wide network's weights are held
// for a group, not for the whole population.
void scoreInGroups(PopulationScorer& scorer, const Population& population, const ScoringTarget& target,
                   std::vector<EvaluationResult>& results) {
  const Network& network = *target.network;
  const size_t group = 2 * static_cast<size_t>(scorer.batch.pool->size());
  std::vector<const Organism*> newborns;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    if (organism->age == 0) newborns.push_back(organism.get());
  }
  std::vector<const float*> candidates;
  std::vector<float*> written;
  for (size_t begin = 0; begin < newborns.size(); begin += group) {
    const size_t size = std::min(group, newborns.size() - begin);
    if (scorer.groupWeights.size() < size) scorer.groupWeights.resize(size);
    candidates.clear();
    written.clear();
    for (size_t o = 0; o < size; ++o) {
      std::vector<float>& weights = scorer.groupWeights[o];
      weights.resize(network.weights.size());
      candidates.push_back(weights.data());
      written.push_back(weights.data());
    }
    makeWeights(scorer, network, newborns.data() + begin, written.data(), size);
    scoreWeightRows(scorer.batch, network, *target.training, target.TH, target.fitness, candidates.data(), size,
                    results.data() + begin);
  }
}

// The newborns as candidates, against the survivors' first layers: each row's
// weights worked out once, when its Organism is seated.
void scoreInBatches(PopulationScorer& scorer, const Population& population, const std::vector<Organism*>& seated,
                    const ScoringTarget& target, std::vector<EvaluationResult>& results) {
  const Network& network = *target.network;
  // Hashes are kept only for a cache that may use them.
  const bool hashed = neuronCacheMayPay(scorer.batch, network, scoredSamples(*target.training, scorer.batch.relay));
  if (!hashed) {
    scoreInGroups(scorer, population, target, results);
    return;
  }
  const size_t firstLayer = static_cast<size_t>(neuronsOf(network.layers[1]));
  for (Organism* organism : seated) rowOf(scorer, *organism).neuronHashes.resize(firstLayer);
  // The survivors' neurons are named by their hashes, so only the newborns'
  // weights are read: made into buffers reused from pass to pass.
  std::vector<const Organism*> newborns;
  std::vector<uint64_t*> candidateHashes;
  std::vector<const uint64_t*> keptHashes;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    ScoredRow& row = rowOf(scorer, *organism);
    if (organism->age == 0) {
      newborns.push_back(organism.get());
      candidateHashes.push_back(row.neuronHashes.data());
    } else {
      keptHashes.push_back(row.neuronHashes.data());
    }
  }
  // The newborns' weights are made a wave at a time into the scorer's rows: a
  // population of 100,000 would otherwise hold them all at once.
  const WeightMaker make = [&](size_t first, size_t count, float* const* rows) {
    makeWeights(scorer, network, newborns.data() + first, rows, count);
  };
  const std::vector<const float*> kept(keptHashes.size(), nullptr);  // never read: their hashes are known
  scoreWeightRows(scorer.batch, network, *target.training, target.TH, target.fitness, nullptr, newborns.size(),
                  results.data(), kept.data(), kept.size(), NeuronHashes{candidateHashes.data(), keptHashes.data()},
                  &make);
}

// Returns the first Organism with the greatest fitness.
const Organism& bestOrganism(const Population& population) {
  const Organism* best = population.organisms.front().get();
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    if (organism->fitness > best->fitness) best = organism.get();
  }
  return *best;
}

}  // namespace

size_t scoredSamples(const DataSet& set, const TallyRelay& relay) {
  const SlotRange share = shareOfSlots(set.entries.size(), relay.share, relay.shares);
  size_t present = 0;
  for (size_t slot = share.first; slot < share.end; ++slot) present += set.entries[slot] != nullptr;
  return present;
}

void startPopulationScorer(PopulationScorer& scorer, ScorerSettings settings, const TallyRelay& relay,
                           const ScoringTarget& target, const Population& population, int32_t populationSize) {
  if (scorer.batch.pool != nullptr) return;
  if (settings.cacheBytes == 0) {
    settings.cacheBytes =
        defaultCacheBytes(scoredSamples(*target.training, relay), *target.network, population, populationSize);
  }
  configureScorer(scorer.batch, settings);
  scorer.batch.relay = relay;
}

PassFigures scorePopulation(PopulationScorer& scorer, Population& population, const ScoringTarget& target) {
  std::vector<Organism*> seated;
  seatPopulation(scorer, population, seated);
  std::vector<Organism*> newborns;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    if (organism->age == 0) newborns.push_back(organism.get());
  }
  if (!newborns.empty()) {
    std::vector<EvaluationResult> results(newborns.size());
    if (scorer.plain) {
      scorePlainly(newborns, target, results);
    } else {
      scoreInBatches(scorer, population, seated, target, results);
    }
    for (size_t o = 0; o < newborns.size(); ++o) {
      newborns[o]->fitness = results[o].fitness;
      ScoredRow& row = rowOf(scorer, *newborns[o]);
      row.meanOutput1 = results[o].meanOutput1;
      row.meanOutput2 = results[o].meanOutput2;
    }
  }
  PassFigures figures;
  figures.best = &bestOrganism(population);
  figures.bestMeans = scoredMeans(scorer, *figures.best);
  figures.population = populationMeans(scorer, population);
  return figures;
}

void adoptScoredPopulation(PopulationScorer& scorer, Population& population, const std::vector<ClassMeans>& means,
                           const Network& network) {
  // Rows of the pass before the first: the first pass finds them held.
  const uint64_t pass = ++scorer.pass;
  const int32_t neurons = network.layers.size() > 1 ? neuronsOf(network.layers[1]) : 0;
  const size_t length = static_cast<size_t>(inputsOf(network)) + 1;
  std::vector<float> weights;
  for (size_t o = 0; o < population.organisms.size(); ++o) {
    Organism& organism = *population.organisms[o];
    organism.slot = -1;
    if (organism.age == 0) continue;
    organism.slot = static_cast<int32_t>(scorer.rows.size());
    ScoredRow& row = scorer.rows.emplace_back();
    row.pass = pass;
    row.meanOutput1 = means[o].mean1;
    row.meanOutput2 = means[o].mean2;
    weights.resize(network.weights.size());
    organismWeights(network, organism, weights.data());
    // The hashes a pass would have left: first-layer rows of inputs + 1 weights.
    row.neuronHashes.resize(static_cast<size_t>(neurons));
    for (int32_t j = 0; j < neurons; ++j) {
      row.neuronHashes[static_cast<size_t>(j)] =
          hashWeights(weights.data() + static_cast<size_t>(j) * length, static_cast<int32_t>(length));
    }
  }
}

ClassMeans scoredMeans(const PopulationScorer& scorer, const Organism& organism) {
  if (organism.slot < 0 || static_cast<size_t>(organism.slot) >= scorer.rows.size()) return {};
  const ScoredRow& row = scorer.rows[static_cast<size_t>(organism.slot)];
  return {row.meanOutput1, row.meanOutput2};
}

ClassMeans populationMeans(const PopulationScorer& scorer, const Population& population) {
  float sum1 = 0.0f;
  float sum2 = 0.0f;
  for (const std::unique_ptr<Organism>& organism : population.organisms) {
    const ClassMeans means = scoredMeans(scorer, *organism);
    sum1 = sum1 + means.mean1;
    sum2 = sum2 + means.mean2;
  }
  const float count = static_cast<float>(population.organisms.size());
  return {sum1 / count, sum2 / count};
}

void organismWeights(const Network& network, const Organism& organism, float* out) {
  const size_t count = std::min(network.weights.size(), organism.genes.size());
  // Eight genes a step: the halves are exact floats and a vector divide rounds
  // each quotient as the scalar one does, so every weight is geneWeight's.
  using Words = int32_t __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(32)));
  constexpr size_t lanes = sizeof(Words) / sizeof(int32_t);
  size_t j = 0;
  for (; j + lanes <= count; j += lanes) {
    Words words;
    std::memcpy(&words, organism.genes.data() + j, sizeof words);
    const Words numerators = words >> 16;
    const Words denominators = (words << 16) >> 16;
    const Floats weights = __builtin_convertvector(numerators, Floats) / __builtin_convertvector(denominators, Floats);
    std::memcpy(out + j, &weights, sizeof weights);
  }
  for (; j < count; ++j) out[j] = geneWeight(organism.genes[j]);
  std::copy(network.weights.begin() + static_cast<std::ptrdiff_t>(count), network.weights.end(), out + count);
}
