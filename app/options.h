#pragma once
// The command line of both modes. Numbers are read leniently: text that does not
// begin with a number reads as 0 and trailing text is ignored.
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "training/training_settings.h"

enum class Mode { Usage, Training, Classification, NamedTraining, NamedClassification, Help, Version, Unknown };

// Returns the mode the arguments select: Usage for no arguments, Training for
// "t" with at least 6 arguments, Classification for "r" with at least 4; the
// named commands for "train" and "classify", Help for "--help" or "-h", Version
// for "--version"; else Unknown.
Mode selectMode(int argc, const char* const* argv);

// Writes the usage text to standard output.
void printUsage();

struct TrainingOptions {
  TrainingSettings settings;
  std::string networkPath;
  std::string class1Path;
  std::string class2Path;
  bool longLayout = false;
  bool hasValidationList = false;
  bool hasTestList = false;
  std::string validationPath;
  std::string testPath;
  // The error to end with when the settings cannot run.
  MaybeError refusal;
};

// Reads training mode's positions (argc >= 6). Sets refusal for a population
// size below 2 (PopulationTooSmall) or a mutation chance of 0 (NoMutationChance).
TrainingOptions readTrainingOptions(int argc, const char* const* argv);

struct ClassificationOptions {
  std::string networkPath;
  std::string listPath;
  float TH = 0.5f;
  int32_t normalization = 0;
};

// Reads run mode's positions (argc >= 4).
ClassificationOptions readClassificationOptions(int argc, const char* const* argv);

// Returns the number of UTF-8 characters of text (continuation bytes not counted).
size_t characterCount(const char* text);
