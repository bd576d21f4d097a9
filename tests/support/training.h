#pragma once
// A whole training run of the long option layout in the working folder, phase
// by phase as mode "t" runs it: net.nn, class1.txt, class2.txt, validation.txt
// and test.txt there. Settings, scoring and clock are the caller's.
#include <string>

#include "training/training_run.h"

// Returns true when every phase that can fail succeeded (the run stops at the
// first that failed).
inline bool trainLongLayout(TrainingRun& run, const TrainingObserver& observer) {
  const std::string validation = "validation.txt";
  const std::string test = "test.txt";
  if (loadCheckLists(run, &validation, &test, observer)) return false;
  if (loadTrainingLists(run, "class1.txt", "class2.txt", observer)) return false;
  carveSets(run, observer);
  if (loadTrainingNetwork(run, "net.nn", observer)) return false;
  normalizeTrainingData(run, observer);
  buildPopulation(run);
  runEpochs(run, observer);
  finishEpochs(run, observer);
  if (!saveTrainedNetwork(run, "net.nn", observer)) return false;
  reportTraining(run, "net.nn", observer);
  return true;
}
