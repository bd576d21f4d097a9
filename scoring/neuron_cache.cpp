#include "scoring/neuron_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/aligned_buffer.h"
#include "platform/worker_pool.h"

namespace {

constexpr size_t lineFloats = 64 / sizeof(float);
// The slab grows by chunks that double it, from about 256 KiB up to 32 MiB a
// chunk (one slot at least), so that a small set stays small; chunks of 2 MiB
// and more go into huge pages (platform/aligned_buffer.h).
constexpr size_t firstChunkBytes = size_t{256} << 10;
constexpr size_t largestChunkBytes = size_t{32} << 20;
constexpr size_t fewestPlaces = 8;
constexpr size_t hugeChunkBytes = size_t{2} << 20;

size_t wholeLines(size_t floats) { return (floats + lineFloats - 1) / lineFloats * lineFloats; }

size_t slotFloats(const NeuronCache& cache) {
  return cache.outputFloats == 0 ? 0 : cache.keyFloats + wholeLines(cache.outputFloats);
}

// Places for `slots` entries: a power of two, at least twice as many.
size_t placesFor(size_t slots) {
  size_t places = fewestPlaces;
  while (places < 2 * slots) places *= 2;
  return places;
}

// The table and, while the dead are dropped, the scratch of the live (at most half of it).
size_t tableBytes(size_t places) { return places * sizeof(NeuronPlace) * 3 / 2; }

bool withinBudget(const NeuronCache& cache, size_t slots) {
  return slots * slotFloats(cache) * sizeof(float) + tableBytes(placesFor(slots)) <= cache.budgetBytes;
}

void place(NeuronCache& cache, const NeuronPlace& entry) {
  const size_t mask = cache.table.size() - 1;
  size_t i = static_cast<size_t>(entry.hash) & mask;
  while (cache.table[i].slot != nullptr) i = (i + 1) & mask;
  cache.table[i] = entry;
}

// Makes the table hold places for every slot made, placing the entries again.
void growTable(NeuronCache& cache) {
  const size_t places = placesFor(cache.slotsMade);
  if (cache.table.size() >= places) return;
  std::vector<NeuronPlace> old(places);
  old.swap(cache.table);
  for (const NeuronPlace& entry : old) {
    if (entry.slot != nullptr) place(cache, entry);
  }
}

// Takes a free slot, growing the slab by a chunk while the budget allows.
float* takeSlot(NeuronCache& cache) {
  if (cache.freeSlots.empty()) {
    const size_t floats = slotFloats(cache);
    if (floats == 0) return nullptr;
    const size_t slotBytes = floats * sizeof(float);
    const size_t fewest = std::max<size_t>(1, firstChunkBytes / slotBytes);
    const size_t most = std::max<size_t>(1, largestChunkBytes / slotBytes);
    size_t perChunk = std::clamp(cache.slotsMade, fewest, std::max(fewest, most));
    while (perChunk > 0 && !withinBudget(cache, cache.slotsMade + perChunk)) perChunk /= 2;
    if (perChunk == 0) return nullptr;
    // Not zero-filled: every key and output is written before it is read.
    const size_t bytes = perChunk * slotBytes;
    float* chunk = static_cast<float*>(allocateAligned(bytes));
    cache.chunks.emplace_back(chunk, AlignedFree{bytes});
    // The system clears a chunk's fresh pages on every thread at once, rather
    // than one at a time as the keys are written into it here (on 100,000
    // Samples a slot is 400 KB: nearly every key lands on a page of its own).
    if (cache.pagePool != nullptr && bytes >= hugeChunkBytes) touchPages(*cache.pagePool, chunk, bytes);
    for (size_t i = perChunk; i-- > 0;) cache.freeSlots.push_back(chunk + i * floats);
    cache.slotsMade += perChunk;
    growTable(cache);
    cache.peakBytes = std::max(cache.peakBytes, neuronCacheBytes(cache));
  }
  float* slot = cache.freeSlots.back();
  cache.freeSlots.pop_back();
  return slot;
}

// Marks entry alive in the current pass. Threads that name entries at once
// may write the same word: an atomic store (a plain one here), and only where
// no thread has yet, so that the line of an entry many candidates share is not
// taken from one thread's cache to the next's.
void nameAlive(const NeuronCache& cache, NeuronPlace& entry) {
  if (__atomic_load_n(&entry.pass, __ATOMIC_RELAXED) != cache.pass) {
    __atomic_store_n(&entry.pass, cache.pass, __ATOMIC_RELAXED);
  }
}

}  // namespace

void AlignedFree::operator()(float* p) const { freeAligned(p, bytes); }

void resetNeuronCache(NeuronCache& cache, size_t budgetBytes, size_t outputFloats, int32_t keyLength) {
  cache.table.clear();
  cache.table.shrink_to_fit();
  cache.live.clear();
  cache.live.shrink_to_fit();
  cache.entries = 0;
  cache.freeSlots.clear();
  cache.freeSlots.shrink_to_fit();
  cache.chunks.clear();
  cache.slotsMade = 0;
  cache.outputFloats = outputFloats;
  cache.keyLength = std::max(keyLength, 0);
  cache.keyFloats = wholeLines(static_cast<size_t>(cache.keyLength));
  cache.budgetBytes = budgetBytes;
  cache.lookups = 0;
  cache.hits = 0;
  cache.peakBytes = 0;
}

void beginNeuronPass(NeuronCache& cache) { ++cache.pass; }

uint64_t hashWeights(const float* weights, int32_t length) {
  // Two weights a word, four words a step into two chains that do not wait on
  // each other, each word pair folded by one 64 x 64 -> 128-bit multiply (the
  // high half xor the low): every training pass hashes every first-layer
  // neuron of its newborns. Only the buckets depend on it; hits compare the bits.
  constexpr uint64_t k0 = 0xa0761d6478bd642fu, k1 = 0xe7037ed1a0b428dbu, k2 = 0x8ebc6af09c88c6e3u,
                     k3 = 0x589965cc75374cc3u;
  auto fold = [](uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  };
  auto word = [&](size_t i) {
    uint64_t w;
    std::memcpy(&w, weights + 2 * i, sizeof w);
    return w;
  };
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  uint64_t a = k0 ^ static_cast<uint64_t>(count), b = k2;
  size_t i = 0;
  for (; 2 * (i + 4) <= count; i += 4) {
    a = fold(word(i) ^ k1, word(i + 1) ^ a);
    b = fold(word(i + 2) ^ k3, word(i + 3) ^ b);
  }
  // The last 0 to 7 weights, zero-filled to four words (the length is in the seed).
  uint32_t rest[8] = {};
  std::memcpy(rest, weights + 2 * i, (count - 2 * i) * sizeof(float));
  uint64_t tail[4];
  std::memcpy(tail, rest, sizeof tail);
  a = fold(tail[0] ^ k1, tail[1] ^ a);
  b = fold(tail[2] ^ k3, tail[3] ^ b);
  return fold(a ^ k0, b ^ k2);
}

float* findNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash) {
  if (length != cache.keyLength || cache.table.empty()) return nullptr;
  const size_t mask = cache.table.size() - 1;
  const size_t bytes = static_cast<size_t>(length) * sizeof(float);
  for (size_t i = static_cast<size_t>(hash) & mask; cache.table[i].slot != nullptr; i = (i + 1) & mask) {
    NeuronPlace& entry = cache.table[i];
    if (entry.hash == hash && std::memcmp(entry.slot, weights, bytes) == 0) {
      nameAlive(cache, entry);
      return entry.slot + cache.keyFloats;
    }
  }
  return nullptr;
}

void keepNeuronAlive(NeuronCache& cache, uint64_t hash) {
  if (cache.table.empty()) return;
  const size_t mask = cache.table.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask; cache.table[i].slot != nullptr; i = (i + 1) & mask) {
    if (cache.table[i].hash == hash) {
      nameAlive(cache, cache.table[i]);
      return;
    }
  }
}

void dropDeadNeurons(NeuronCache& cache) {
  cache.live.clear();
  for (const NeuronPlace& entry : cache.table) {
    if (entry.slot == nullptr) continue;
    if (entry.pass == cache.pass) {
      cache.live.push_back(entry);
    } else {
      cache.freeSlots.push_back(entry.slot);
    }
  }
  if (cache.live.size() == cache.entries) return;
  std::fill(cache.table.begin(), cache.table.end(), NeuronPlace());
  for (const NeuronPlace& entry : cache.live) place(cache, entry);
  cache.entries = cache.live.size();
}

float* addNeuron(NeuronCache& cache, const float* weights, int32_t length, uint64_t hash) {
  if (length != cache.keyLength) return nullptr;
  float* slot = takeSlot(cache);
  if (slot == nullptr) return nullptr;
  std::memcpy(slot, weights, static_cast<size_t>(length) * sizeof(float));
  place(cache, NeuronPlace{hash, slot, cache.pass});
  cache.entries += 1;
  return slot + cache.keyFloats;
}

size_t neuronCacheBytes(const NeuronCache& cache) {
  return cache.slotsMade * slotFloats(cache) * sizeof(float) + tableBytes(cache.table.size());
}
