#pragma once
// The command line of both modes. Numbers are read leniently: text that does not
// begin with a number reads as 0 and trailing text is ignored.
#include <cstdint>
#include <string>

#include "app/run_settings.h"

enum class Mode { Usage, Training, Classification, Unknown };

// Returns the mode the arguments select: Usage for no arguments, Training for
// "t" with at least 6 arguments, Classification for "r" with at least 4, else Unknown.
Mode selectMode(int argc, const char* const* argv);

// Writes the usage text to standard output.
void printUsage();

struct TrainingOptions {
  std::string networkPath;
  std::string class1Path;
  std::string class2Path;
  int32_t epochs = 0;
  bool longLayout = false;
  bool hasValidationList = false;
  bool hasTestList = false;
  std::string validationPath;
  std::string testPath;
  float TH = 0.5f;
  float errorTolerance = 0.05f;
  // The message to end with when the settings cannot run, or nullptr.
  const char* refusal = nullptr;
};

// Reads training mode's positions (argc >= 6) into the result and settings.
// Sets refusal for a population size below 2 or a mutation chance of 0.
TrainingOptions readTrainingOptions(int argc, const char* const* argv, RunSettings& settings);

struct ClassificationOptions {
  std::string networkPath;
  std::string listPath;
  float TH = 0.5f;
};

// Reads run mode's positions (argc >= 4) into the result and settings.
ClassificationOptions readClassificationOptions(int argc, const char* const* argv,
                                                RunSettings& settings);

// Returns the number of UTF-8 characters of text (continuation bytes not counted).
size_t characterCount(const char* text);
