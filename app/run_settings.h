#pragma once
// The process-wide settings and the shared objects of a run. The option reading
// writes the settings once, before any file is read; the drivers own the rest.
#include <cstdint>
#include <memory>

#include "genetic/population.h"
#include "net/network.h"

struct RunSettings {
  int32_t populationSize = 50;
  int32_t crossoverChance = 2;
  int32_t mutationChance = 1000;
  int32_t normalizationType = 0;  // codes 0-5, see data/normalization.h
  int32_t validationType = 0;     // fitness measure; "mse" reads as 0
  int32_t vector_length = 0;      // fixed by the first vector loaded
  std::unique_ptr<Network> network;
  std::unique_ptr<Population> population;  // training only
  float meanOutput1 = 0.0f;
  float meanOutput2 = 0.0f;
};
