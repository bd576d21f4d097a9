/*
 * Picks the mode from the first argument and turns the positions of "t" and "r" into option
 * structs. selectMode has to run first, because its argument counts let the two readers index the
 * required positions unchecked. Optional positions that are absent leave the struct's defaults in
 * place.
 */
#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "data/number_scan.h"
#include "platform/standard_output.h"
#include "text/console_text.h"

Mode selectMode(int argc, const char* const* argv) {
  if (argc <= 1) return Mode::Usage;
  // With too few arguments "t" and "r" match nothing further down and end as Unknown, whereas the
  // named commands are chosen whatever their count.
  if (std::strcmp(argv[1], "t") == 0 && argc >= 6) return Mode::Training;
  if (std::strcmp(argv[1], "r") == 0 && argc >= 4) return Mode::Classification;
  if (std::strcmp(argv[1], "train") == 0) return Mode::NamedTraining;
  if (std::strcmp(argv[1], "classify") == 0) return Mode::NamedClassification;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Mode::Help;
  if (std::strcmp(argv[1], "--version") == 0) return Mode::Version;
  return Mode::Unknown;
}

void printUsage() { writeStandardOutput(usageText()); }

size_t characterCount(const char* text) {
  size_t count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the two bytes C3 A9 count as one
    // character.
    if ((*p & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

TrainingOptions readTrainingOptions(int argc, const char* const* argv) {
  TrainingOptions options;
  TrainingSettings& settings = options.settings;
  options.networkPath = argv[2];
  options.class1Path = argv[3];
  options.class2Path = argv[4];
  settings.epochs = readLenientInt(argv[5]);

  // Position 9 tells the layouts apart: a single character such as "3" is a normalization code,
  // anything longer such as "val.txt" is the validation list's path. In the long layout argc is
  // thus at least 10, which covers positions 6 to 8 without a check.
  options.longLayout = argc >= 10 && characterCount(argv[9]) > 1;
  if (options.longLayout) {
    settings.populationSize = readLenientInt(argv[6]);
    settings.crossoverChance = readLenientInt(argv[7]);
    settings.mutationChance = readLenientInt(argv[8]);
    if (argc >= 14) settings.normalization = readLenientInt(argv[13]);
    if (argc >= 15) settings.errorTolerance = readLenientDecimal(argv[14]);
    // Positions 10 to 12 may be missing: they keep their defaults then.
    if (argc >= 12) settings.TH = readLenientDecimal(argv[11]);
    if (argc >= 13) settings.fitness = readLenientInt(argv[12]);
    options.hasValidationList = true;
    options.validationPath = argv[9];
    if (argc >= 11) {
      options.hasTestList = true;
      options.testPath = argv[10];
    }
  } else {
    if (argc >= 7) settings.populationSize = readLenientInt(argv[6]);
    if (argc >= 8) settings.crossoverChance = readLenientInt(argv[7]);
    if (argc >= 9) settings.mutationChance = readLenientInt(argv[8]);
    if (argc >= 10) settings.normalization = readLenientInt(argv[9]);
    if (argc >= 11) settings.errorTolerance = readLenientDecimal(argv[10]);
  }

  // Checked after both layouts, so defaults and given values are judged alike.
  options.refusal = refusalOf(settings);
  return options;
}

ClassificationOptions readClassificationOptions(int argc, const char* const* argv) {
  ClassificationOptions options;
  options.networkPath = argv[2];
  options.listPath = argv[3];
  // With argc 5 only TH is replaced and normalization stays 0.
  if (argc >= 5) options.TH = readLenientDecimal(argv[4]);
  if (argc >= 6) options.normalization = readLenientInt(argv[5]);
  return options;
}
