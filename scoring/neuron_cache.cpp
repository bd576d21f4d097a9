#include "scoring/neuron_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/aligned_buffer.h"

namespace {

constexpr size_t slotAlignment = 64;
// The slab grows by chunks that double it, from about 256 KiB up to 32 MiB a
// chunk (one slot at least), so that a small set stays small; chunks of 2 MiB
// and more go into huge pages (platform/aligned_buffer.h).
constexpr size_t firstChunkBytes = size_t{256} << 10;
constexpr size_t largestChunkBytes = size_t{32} << 20;

size_t slotFloats(const NeuronCache& cache) {
  const size_t perLine = slotAlignment / sizeof(float);
  return (cache.outputFloats + perLine - 1) / perLine * perLine;
}

// Takes a free slot, growing the slab by a chunk while the budget allows.
float* takeSlot(NeuronCache& cache) {
  if (cache.freeSlots.empty()) {
    const size_t floats = slotFloats(cache);
    if (floats == 0 || cache.slotsMade >= cache.budgetSlots) return nullptr;
    const size_t slotBytes = floats * sizeof(float);
    const size_t fewest = std::max<size_t>(1, firstChunkBytes / slotBytes);
    const size_t most = std::max<size_t>(1, largestChunkBytes / slotBytes);
    const size_t perChunk =
        std::min(std::clamp(cache.slotsMade, fewest, std::max(fewest, most)), cache.budgetSlots - cache.slotsMade);
    // Not zero-filled: every output is written before it is read.
    const size_t bytes = perChunk * floats * sizeof(float);
    float* chunk = static_cast<float*>(allocateAligned(bytes));
    cache.chunks.emplace_back(chunk, AlignedFree{bytes});
    for (size_t i = perChunk; i-- > 0;) cache.freeSlots.push_back(chunk + i * floats);
    cache.slotsMade += perChunk;
    cache.peakBytes = std::max(cache.peakBytes, neuronCacheBytes(cache));
  }
  float* slot = cache.freeSlots.back();
  cache.freeSlots.pop_back();
  return slot;
}

}  // namespace

void AlignedFree::operator()(float* p) const { freeAligned(p, bytes); }

void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats) {
  cache.entries.clear();
  cache.freeSlots.clear();
  cache.chunks.clear();
  cache.slotsMade = 0;
  cache.outputFloats = outputFloats;
  const size_t slotBytes = slotFloats(cache) * sizeof(float);
  cache.budgetSlots = slotBytes == 0 ? 0 : budgetBytes / slotBytes;
  cache.lookups = 0;
  cache.hits = 0;
  cache.peakBytes = 0;
}

void beginNeuronPass(NeuronCache& cache) { ++cache.pass; }

uint64_t hashWeights(const float* weights, int32_t length) {
  // Two weights a word, four words side by side: every training pass hashes
  // every first-layer neuron of the population, so the chains must not wait
  // on each other. Only the buckets depend on it; hits compare the bits.
  constexpr uint64_t multiplier = 0xff51afd7ed558ccdu;
  uint64_t lanes[4] = {0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(length), 0xc2b2ae3d27d4eb4fu, 0x165667b19e3779f9u,
                       0x27d4eb2f165667c5u};
  const size_t words = static_cast<size_t>(length) / 2;
  size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    for (size_t lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, weights + 2 * (i + lane), sizeof word);
      lanes[lane] = (lanes[lane] ^ word) * multiplier;
      lanes[lane] ^= lanes[lane] >> 29;
    }
  }
  for (; i < words; ++i) {
    uint64_t word;
    std::memcpy(&word, weights + 2 * i, sizeof word);
    lanes[i % 4] = (lanes[i % 4] ^ word) * multiplier;
    lanes[i % 4] ^= lanes[i % 4] >> 29;
  }
  if (length % 2 != 0) {
    uint32_t last;
    std::memcpy(&last, weights + length - 1, sizeof last);
    lanes[3] = (lanes[3] ^ last) * multiplier;
  }
  uint64_t h = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
  h ^= h >> 32;
  h *= multiplier;
  h ^= h >> 29;
  return h;
}

NeuronEntry* findNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash) {
  auto range = cache.entries.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    NeuronEntry* entry = it->second.get();
    if (entry->key.size() == static_cast<size_t>(length) &&
        std::memcmp(entry->key.data(), weights, static_cast<size_t>(length) * sizeof(float)) == 0) {
      entry->pass = cache.pass;
      return entry;
    }
  }
  return nullptr;
}

void dropDeadNeurons(NeuronCache& cache) {
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (it->second->pass == cache.pass) {
      ++it;
      continue;
    }
    cache.freeSlots.push_back(it->second->outputs);
    it = cache.entries.erase(it);
  }
}

NeuronEntry* addNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash) {
  float* slot = takeSlot(cache);
  if (slot == nullptr) return nullptr;
  auto entry = std::make_unique<NeuronEntry>();
  entry->key.resize(static_cast<size_t>(length));
  std::memcpy(entry->key.data(), weights, static_cast<size_t>(length) * sizeof(float));
  entry->hash = hash;
  entry->outputs = slot;
  entry->pass = cache.pass;
  NeuronEntry* raw = entry.get();
  cache.entries.emplace(hash, std::move(entry));
  return raw;
}

size_t neuronCacheBytes(const NeuronCache& cache) { return cache.slotsMade * slotFloats(cache) * sizeof(float); }
