#pragma once
// A whole training run of the long option layout in the working folder, as mode
// "t" runs it: net.nn, class1.txt, class2.txt, validation.txt and test.txt there,
// the network written back to net.nn. Settings, scoring and clock are the caller's.
#include <cstdint>
#include <vector>

#include "support/float_bits.h"
#include "training/orchestration.h"

// Returns true when every step that can fail succeeded (the run stops at the
// first that failed), the final save included.
inline bool trainLongLayout(const TrainingRequest& request, const TrainingObserver& observer) {
  const ListSource source{"class1.txt", "class2.txt", "validation.txt", "test.txt", "net.nn"};
  const Result<TrainingResult> result = runTraining(request, source, FilesSink{"net.nn"}, observer);
  return result && result->saved;
}

// An observer that records every figure of every epoch (and of its validation
// pass) as bits, for comparing two runs bit for bit.
inline TrainingObserver recordEpochFigures(std::vector<uint32_t>& bits) {
  TrainingObserver observer;
  observer.event = [&bits](const TrainingEvent& event) {
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      for (float f : {e->mean1, e->mean2, e->meanAge, e->totalFitness, e->bestMean1, e->bestMean2, e->bestFitness}) {
        bits.push_back(bitsOf(f));
      }
    } else if (const auto* e = std::get_if<EpochValidated>(&event)) {
      if (e->validated) bits.push_back(bitsOf(e->fitness));
    }
  };
  return observer;
}
