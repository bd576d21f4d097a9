// Command-line option reading: the input split at NUL bytes into arguments
// after the program name. Both modes' readers take any words, numbers out of
// range included, and keep their layout rules.
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUpHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"vostek"};
  std::string word;
  // Stops at 24 words, the program name included, and drops whatever follows. Two NULs in a row
  // make an empty word.
  for (size_t i = 0; i < size && words.size() < 24; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  // The bytes after the last NUL form a word even when there are none, so empty input gives argc
  // 2.
  if (words.size() < 24) words.push_back(word);
  std::vector<const char*> argv;
  // These pointers reach into words, which must not grow or change from here on.
  for (const std::string& w : words) argv.push_back(w.c_str());
  // Ends the array as main's argv does; argc leaves it out.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  const Mode mode = selectMode(argc, argv.data());
  FUZZ_CHECK((mode == Mode::Usage) == (argc == 1));
  if (argc >= 6) {
    const TrainingOptions options = readTrainingOptions(argc, argv.data());
    const TrainingSettings& settings = options.settings;
    // argv[9] is read only once argc shows it exists; a word of at most one character there means
    // the short layout.
    FUZZ_CHECK(options.longLayout == (argc >= 10 && characterCount(argv[9]) > 1));
    FUZZ_CHECK(options.refusal.has_value() == (settings.populationSize < 2 || settings.mutationChance == 0));
    FUZZ_CHECK(options.networkPath == words[2]);
    if (!options.longLayout) FUZZ_CHECK(settings.TH == 0.5f && !options.hasValidationList);
  }
  if (argc >= 4) {
    const ClassificationOptions options = readClassificationOptions(argc, argv.data());
    FUZZ_CHECK(options.networkPath == words[2] && options.listPath == words[3]);
    if (argc < 5) FUZZ_CHECK(options.TH == 0.5f);
  }
  return 0;
}
