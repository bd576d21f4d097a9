#pragma once
// The scorer settings a whole training run is checked on, each of which must give
// the plain path's figures bit for bit: every kernel alone on one thread without
// the neuron cache, three threads, and the cache on every pass on two.
#include <vector>

#include "scoring/batch_scoring.h"
#include "support/kernels.h"

inline std::vector<ScorerSettings> runVariants() {
  std::vector<ScorerSettings> list;
  for (const BatchKernels* kernels : availableKernels()) {
    ScorerSettings s;
    s.kernels = kernels;
    s.threads = 1;
    s.neuronCache = false;
    list.push_back(s);
  }
  ScorerSettings threaded;
  threaded.threads = 3;
  list.push_back(threaded);
  ScorerSettings cached;
  cached.threads = 2;
  cached.cacheUse = NeuronCacheUse::always;
  list.push_back(cached);
  return list;
}
