#pragma once
// Checkpoints: everything a training run needs to go on later exactly as if it
// had never stopped, in one file. A run writes one on request every N epochs
// and when a stop request ends its epochs; a later run given it reloads the
// same data and network, checks that they are the ones the checkpoint was made
// with, and takes the optimizer's state, the epoch counters, the stop rule, the
// best validation pass and the trace from it instead of starting afresh.
//
// The file: the magic line "vostek checkpoint\n", the format version (u32),
// then records, each a four-letter tag, its own version (u32), its length (u64)
// and its payload, and last a record "end " holding the length and the hash of
// everything before it. Numbers are little-endian, floats by their bits, and
// the hashes (the end record's, the data fingerprint's) read little-endian words,
// so a checkpoint is the same bytes on any machine. A file
// cut short anywhere, or changed, fails the end record's check and is never
// taken as a whole checkpoint. The optimizer's record ("opt ") is the genetic
// optimizer's own (genetic/optimizer_state.h): new operators extend it there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "genetic/operators.h"
#include "genetic/organism.h"
#include "genetic/population.h"
#include "net/class_statistics.h"
#include "platform/error.h"
#include "platform/random.h"
#include "training/population_scorer.h"
#include "training/training_settings.h"

constexpr uint32_t checkpointFormatVersion = 1;

// What a run's data look like, as far as a checkpoint must find them again:
// the vector length, each set's slots and Samples, their names and labels in
// slot order, and their values (a sum of per-Sample hashes, the same however
// many processes share the sets).
struct DataFingerprint {
  int32_t vectorLength = 0;
  int32_t carve = 0;  // 1: validation set carved, 2: test set carved
  uint64_t slots[3] = {0, 0, 0};
  uint64_t present[3] = {0, 0, 0};
  uint64_t names = 0;
  uint64_t values = 0;
};

struct Checkpoint {
  // What the run must match.
  TrainingSettings settings;  // epochs: the count the run was started with
  std::vector<int32_t> layerSizes;
  std::vector<int32_t> activations;  // per layer
  std::vector<float> shifts;         // the input coefficients, after normalization
  std::vector<float> scales;
  DataFingerprint data;
  // Where the run stands: after the epoch step of epoch `epochsDone`.
  uint32_t startSeed = 0;  // the generator's seed when the run began (the set carving draws from it)
  int32_t epochsDone = 0;
  int32_t stableEpochs = 0;
  Random random;
  Population population;
  GeneticState genetic;  // the counters of operators beyond the tool's
  std::vector<ClassMeans> means;  // per Organism, as its scoring left them (zeros for the unscored)
  // The best Organism of the latest scoring pass (what the final network gets).
  bool haveBest = false;
  std::vector<Gene> bestGenes;
  ClassMeans bestMeans;
  // The best validation pass so far (the network "maxacur.nn" holds: its weights).
  bool haveBestValidation = false;
  float bestValidationFitness = 0.0f;
  int32_t bestValidationEpoch = 0;
  ClassStatistics bestValidationStatistics;
  std::vector<float> bestValidationWeights;
  std::vector<float> trace;  // every validation pass's fitness, in order
};

// Returns the file's bytes for checkpoint.
std::string encodeCheckpoint(const Checkpoint& checkpoint);

// Returns the checkpoint the bytes hold. Errors (path: path): CheckpointDamaged
// for bytes that are not a whole checkpoint (cut short, changed, not one at
// all), CheckpointVersion (found: the file's format or record version, wanted:
// this build's) for one this build cannot read.
Result<Checkpoint> decodeCheckpoint(const std::string& bytes, const std::string& path);

// Reads and decodes the checkpoint file at path: CheckpointNotRead (errnoValue)
// when it cannot be read, else decodeCheckpoint's errors.
Result<Checkpoint> readCheckpoint(const std::string& path);

// Writes the checkpoint over path atomically (a reader finds the old file or
// the new one, whole): FileNotWritten (errnoValue) when it cannot be.
[[nodiscard]] MaybeError writeCheckpoint(const Checkpoint& checkpoint, const std::string& path);

// Returns the refusal of a checkpoint made with other settings than a run's
// (CheckpointDiffers: the first setting that differs), or one with no epochs
// left to run (CheckpointDiffers, epochsDone: found the epochs done, wanted the count).
[[nodiscard]] MaybeError checkpointSettingsDiffer(const Checkpoint& checkpoint, const TrainingSettings& settings,
                                                  const std::string& path);
