/*
 * Keeps neuron outputs within a byte budget, dropping the least recently used first. The map owns
 * the entries, while the use list holds plain pointers to them and each entry remembers its place
 * there, so both must change together. Within a pass, findNeuron comes before addNeuron with the
 * same hash, because addNeuron does not check for an equal entry; its caller fills the outputs.
 */
#include "net/neuron_cache.h"

#include <cstring>

namespace {

size_t entryBytes(const NeuronCache& cache, int32_t length) {
  return cache.outputFloats * sizeof(float) + static_cast<size_t>(length) * sizeof(Gene) + sizeof(NeuronEntry);
}

void removeEntry(NeuronCache& cache, NeuronEntry* entry) {
  auto range = cache.entries.equal_range(entry->hash);
  for (auto it = range.first; it != range.second; ++it) {
    // Different genes can share a hash, so the entry is picked by address.
    if (it->second.get() == entry) {
      cache.usedBytes -= entryBytes(cache, static_cast<int32_t>(entry->genes.size()));
      // The list place is read from the entry, so this comes before the map erase destroys it.
      cache.useOrder.erase(entry->age);
      cache.entries.erase(it);
      return;
    }
  }
}

}  // namespace

void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats) {
  cache.entries.clear();
  cache.useOrder.clear();
  cache.budgetBytes = budgetBytes;
  cache.usedBytes = 0;
  cache.outputFloats = outputFloats;
  cache.lookups = 0;
  cache.hits = 0;
}

void beginNeuronPass(NeuronCache& cache) { ++cache.pass; }

uint64_t hashGenes(const Gene* genes, int32_t length) {
  uint64_t h = 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(length);
  for (int32_t i = 0; i < length; ++i) {
    h ^= genes[i];
    h *= 0xff51afd7ed558ccdu;
    // Multiplying carries bits only upward; this folds the high half back into the low one.
    h ^= h >> 32;
  }
  return h;
}

NeuronEntry* findNeuron(NeuronCache& cache, const Gene* genes, int32_t length, uint64_t hash) {
  ++cache.lookups;
  auto range = cache.entries.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    NeuronEntry* entry = it->second.get();
    if (entry->genes.size() == static_cast<size_t>(length) &&
        std::memcmp(entry->genes.data(), genes, static_cast<size_t>(length) * sizeof(Gene)) == 0) {
      ++cache.hits;
      entry->lastPass = cache.pass;
      cache.useOrder.splice(cache.useOrder.end(), cache.useOrder, entry->age);
      return entry;
    }
  }
  return nullptr;
}

NeuronEntry* addNeuron(NeuronCache& cache, const Gene* genes, int32_t length, uint64_t hash) {
  const size_t bytes = entryBytes(cache, length);
  // Hits and new entries go to the back with the current pass, so a front entry of this pass means
  // that no older one is left.
  while (cache.usedBytes + bytes > cache.budgetBytes) {
    // Entries of this pass are still to be read; everything older may go.
    if (cache.useOrder.empty() || cache.useOrder.front()->lastPass == cache.pass) return nullptr;
    removeEntry(cache, cache.useOrder.front());
  }
  auto entry = std::make_unique<NeuronEntry>();
  entry->genes.assign(genes, genes + length);
  entry->hash = hash;
  entry->outputs.resize(cache.outputFloats);
  entry->lastPass = cache.pass;
  NeuronEntry* raw = entry.get();
  raw->age = cache.useOrder.insert(cache.useOrder.end(), raw);
  cache.entries.emplace(hash, std::move(entry));
  cache.usedBytes += bytes;
  return raw;
}
