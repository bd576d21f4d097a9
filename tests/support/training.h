#pragma once
// A whole training run of the long option layout in the working folder, as mode
// "t" runs it: net.nn, class1.txt, class2.txt, validation.txt and test.txt there,
// the network written back to net.nn. Settings, scoring and clock are the caller's.
#include "training/orchestration.h"

// Returns true when every step that can fail succeeded (the run stops at the
// first that failed), the final save included.
inline bool trainLongLayout(const TrainingRequest& request, const TrainingObserver& observer) {
  const ListSource source{"class1.txt", "class2.txt", "validation.txt", "test.txt", "net.nn"};
  const Result<TrainingResult> result = runTraining(request, source, FilesSink{"net.nn"}, observer);
  return result && result->saved;
}
