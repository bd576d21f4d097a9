// The run tools/seam_walk/walk.sh walks: one training run from arrays into
// memory, as Python's train makes it: 60 rows of class 1 and 60 of class 2, 4
// values each, validation carved, a 4-3-1 network without weights, 20 epochs of a
// population of 10, one thread. BEFORE: the API before the request (runTraining
// on a TrainingRun).
#include <cstdint>
#include <vector>

#include "training/orchestration.h"
#ifdef BEFORE
#include "training/training_run.h"
#endif

int main() {
  std::vector<float> class1, class2;
  uint32_t x = 12345;
  auto next = [&] { x = x * 1103515245u + 12345u; return static_cast<float>((x >> 8) % 1000) / 1000.0f; };
  for (int i = 0; i < 60 * 4; ++i) class1.push_back(next() + 0.5f);
  for (int i = 0; i < 60 * 4; ++i) class2.push_back(next());
  ArraySource source;
  source.class1 = RowBlock{class1.data(), 60, 4, nullptr};
  source.class2 = RowBlock{class2.data(), 60, 4, nullptr};
  source.validation.kind = CheckRowsKind::carve;
  Network network;
  for (int32_t size : {4, 3, 1}) network.layers.push_back(makeLayer(size));
  connectLayers(network, nullptr, nullptr, 0, 1);
  network.status = networkRandomWeights;
  source.network = network;
  TrainingObserver observer;
#ifdef BEFORE
  TrainingRun run;
  run.random.state = 7;
  run.seedClock = [] { return 7u; };
  run.settings.epochs = 20;
  run.settings.populationSize = 10;
  run.scoring.threads = 1;
  return runTraining(run, source, MemorySink{}, observer) ? 0 : 1;
#else
  TrainingRequest request;
  request.firstSeed = 7;
  request.seedClock = [] { return 7u; };
  request.settings.epochs = 20;
  request.settings.populationSize = 10;
  request.scoring.threads = 1;
  return runTraining(request, source, MemorySink{}, observer) ? 0 : 1;
#endif
}
