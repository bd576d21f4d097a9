#pragma once
// What a front end sets for a training run: breeding, scoring, the stop rule and
// the epochs, and the files the run writes of itself.
#include <cstdint>
#include <string>

#include "genetic/operators.h"
#include "platform/error.h"

struct TrainingSettings {
  int32_t epochs = 0;  // 0 runs none; a negative count runs until the stop rule or a stop request
  int32_t populationSize = 50;
  int32_t crossoverChance = 2;
  int32_t mutationChance = 1000;
  int32_t normalization = 0;  // method code, data/normalization.h
  int32_t fitness = 0;        // FitnessMeasure code, net/fitness.h
  float TH = 0.5f;
  float errorTolerance = 0.05f;
  // The generation step's operators: the tool's own unless a front end names others.
  GeneticOperators operators;
};

// Returns the refusal of settings that no genetic optimizer can run:
// PopulationTooSmall (found: the size) for a population below 2, else
// NoMutationChance for a mutation chance of 0.
[[nodiscard]] inline MaybeError refusalOf(const TrainingSettings& settings) {
  if (settings.populationSize < 2) {
    Error error = errorOf(ErrorKind::PopulationTooSmall);
    error.found = settings.populationSize;
    return error;
  }
  if (settings.mutationChance == 0) return errorOf(ErrorKind::NoMutationChance);
  return std::nullopt;
}

// The files a run writes of itself, in the working folder; an empty name is not written.
struct TrainingOutputs {
  std::string bestNetwork = "maxacur.nn";
  std::string trace = "macurtrace.txt";
  std::string setListing = "dbgsets.txt";
};
