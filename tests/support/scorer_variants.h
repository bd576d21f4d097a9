#pragma once
// The scorer settings a whole run is compared on: every kernel this CPU has on one
// thread without the cache, then threads, then threads with the cache always on.
#include <vector>

#include "scoring/batch_scoring.h"
#include "support/kernels.h"

inline std::vector<ScorerSettings> scorerVariants() {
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
