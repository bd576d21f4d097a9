#pragma once
// The genetic optimizer's whole state as one versioned record, for a run that
// stops and goes on later: the generator, the Population's numbers, every
// Organism's genes, fitness, age, step level and parent's fitness, and the
// operators' counters (GeneticState). Written back and read, it gives the same
// draws and the same Population, so the run goes on as if it never stopped.
//
// To add state (a new operator's): append its fields at the end of
// writeOptimizerState, raise optimizerRecordVersion, and in readOptimizerState
// read them only when the record's version has them (an older record gives the
// defaults that reproduce the run it came from).
#include <cstdint>

#include "genetic/operators.h"
#include "genetic/population.h"
#include "platform/byte_record.h"
#include "platform/random.h"

constexpr uint32_t optimizerRecordVersion = 1;

// Returns a deep copy of population: every Organism with all its fields (a slot included).
Population copyPopulation(const Population& population);

// Appends the record's payload (version optimizerRecordVersion).
void writeOptimizerState(ByteWriter& out, const Random& random, const Population& population,
                         const GeneticState& genetic);

// Reads a payload of the given version into random and population (the
// Organisms unscored by any scorer: slot -1). Returns false, leaving both
// unspecified, for a version it does not know or a payload that is not whole
// (Organisms of unequal shapes, a count past the end).
[[nodiscard]] bool readOptimizerState(ByteReader& in, uint32_t version, Random& random, Population& population,
                                      GeneticState& genetic);
