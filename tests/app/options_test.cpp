/*
 * Checks how command line arguments become a mode and then a set of options. Each test walks a
 * table of argument vectors with the program name first, so positions in a row match those in
 * argv. selectMode gets just the words and their count, while the two readers fill in settings,
 * with defaults for positions left out. Settings that cannot run come back as a refusal inside the
 * options, which errorText turns into a message.
 */
#include "app/options.h"

#include "text/console_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Parsed {
  TrainingOptions options;
};

// The array has no null pointer after its last entry, unlike main's argv, so the count is the only
// bound on reading. The vector is gone on return, but its strings are literals and outlive it.
Parsed train(std::vector<const char*> args) {
  Parsed p;
  p.options = readTrainingOptions(static_cast<int>(args.size()), args.data());
  return p;
}

// Word and count decide together: t with five entries is Unknown and with six is Training, and r
// is taken with four but not with three. Case matters too, as T and Train are Unknown. A named
// command is recognized even without its paths, as classify alone shows.
TEST(ModeSelection, ChoosesByExactWordAndCount) {
  struct Case {
    std::vector<const char*> args;
    Mode mode;
  } cases[] = {
      {{"vostek"}, Mode::Usage},
      {{"vostek", "x"}, Mode::Unknown},
      {{"vostek", "t", "a", "b", "c"}, Mode::Unknown},
      {{"vostek", "t", "a", "b", "c", "5"}, Mode::Training},
      {{"vostek", "T", "a", "b", "c", "5"}, Mode::Unknown},
      // The named commands and --help, --version: words that gave the mode message before.
      {{"vostek", "train", "a", "b", "c", "5"}, Mode::NamedTraining},
      {{"vostek", "classify"}, Mode::NamedClassification},
      {{"vostek", "--help"}, Mode::Help},
      {{"vostek", "-h", "t"}, Mode::Help},
      {{"vostek", "--version"}, Mode::Version},
      {{"vostek", "Train"}, Mode::Unknown},
      {{"vostek", "help"}, Mode::Unknown},
      {{"vostek", "--helpme"}, Mode::Unknown},
      {{"vostek", "r", "n", "l"}, Mode::Classification},
      {{"vostek", "r", "n"}, Mode::Unknown},
      {{"vostek", "run", "n", "l"}, Mode::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectMode(static_cast<int>(c.args.size()), c.args.data()), c.mode) << c.args.size() << " arguments";
  }
}

// What mode "t" reads from its positions: the layout, the lists and every setting.
struct Read {
  bool longLayout;
  const char* validation;  // nullptr: no validation list
  const char* test;        // nullptr: no test list
  int32_t epochs, population, crossover, mutation, normalization, fitness;
  float TH, tolerance;
};

// Position 9 picks the layout. With at most one character it is the normalization, and position 10
// is the tolerance; with two or more it is the validation list. The long layout then reads test
// list, TH, fitness, normalization and tolerance from positions 10 to 14, so 0.07 at 14 becomes
// the tolerance and position 15 is not read.
TEST(TrainingOptions, EachLayoutReadsItsPositions) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    Read read;
  } cases[] = {
      {"six arguments keep every default",
       {"vostek", "t", "net.nn", "c1", "c2", "3000"},
       {false, nullptr, nullptr, 3000, 50, 2, 1000, 0, 0, 0.5f, 0.05f}},
      {"one character at position 9: the short layout",
       {"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "4", "0.1", "x", "y"},
       {false, nullptr, nullptr, 10, 30, 3, 500, 4, 0, 0.5f, 0.1f}},
      {"an empty position 9: the short layout",
       {"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "", "0.2"},
       {false, nullptr, nullptr, 10, 30, 3, 500, 0, 0, 0.5f, 0.2f}},
      {"the long layout reads every position",
       {"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "val.txt", "tst.txt", "0.4", "mse", "1", "0.07",
        "ignored"},
       {true, "val.txt", "tst.txt", 10, 30, 3, 500, 1, 0, 0.4f, 0.07f}},
      // Position 9 counts characters, not bytes: "é" is two bytes but one character.
      {"one two-byte character at position 9: the short layout",
       {"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "\xc3\xa9"},
       {false, nullptr, nullptr, 1, 30, 3, 500, 0, 0, 0.5f, 0.05f}},
      {"two characters at position 9: the long layout",
       {"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "\xc3\xa9x"},
       {true, "\xc3\xa9x", nullptr, 1, 30, 3, 500, 0, 0, 0.5f, 0.05f}},
      {"a short long layout takes the defaults of what it leaves out",
       {"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "val.txt"},
       {true, "val.txt", nullptr, 1, 30, 3, 500, 0, 0, 0.5f, 0.05f}},
      {"a long layout up to TH",
       {"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "val.txt", "t.txt", "0.3"},
       {true, "val.txt", "t.txt", 1, 30, 3, 500, 0, 0, 0.3f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrainingOptions o = train(c.args).options;
    const Read& r = c.read;
    EXPECT_EQ(o.networkPath, c.args[2]);
    EXPECT_EQ(o.class1Path, c.args[3]);
    EXPECT_EQ(o.class2Path, c.args[4]);
    EXPECT_EQ(o.longLayout, r.longLayout);
    EXPECT_EQ(o.hasValidationList, r.validation != nullptr);
    if (r.validation != nullptr) {
      EXPECT_EQ(o.validationPath, r.validation);
    }
    EXPECT_EQ(o.hasTestList, r.test != nullptr);
    if (r.test != nullptr) {
      EXPECT_EQ(o.testPath, r.test);
    }
    EXPECT_EQ(o.settings.epochs, r.epochs);
    EXPECT_EQ(o.settings.populationSize, r.population);
    EXPECT_EQ(o.settings.crossoverChance, r.crossover);
    EXPECT_EQ(o.settings.mutationChance, r.mutation);
    EXPECT_EQ(o.settings.normalization, r.normalization);
    EXPECT_EQ(o.settings.fitness, r.fitness);
    // Floats are compared exactly, so the text 0.4 has to parse to the very value of the literal
    // 0.4f.
    EXPECT_EQ(o.settings.TH, r.TH);
    EXPECT_EQ(o.settings.errorTolerance, r.tolerance);
    EXPECT_FALSE(o.refusal.has_value());
  }
}

// A mutation chance is refused when it is 0, so -3 passes, while a population is refused anywhere
// below 2, negative numbers included. Words that hold no number are refused with the same
// messages.
TEST(TrainingOptions, RefusesSettingsTheOptimizerCannotRun) {
  struct Case {
    const char* population;
    const char* mutation;
    const char* refusal;
  } cases[] = {
      {"2", "1000", nullptr},
      {"1", "1000", "population size must be at least 2\n"},
      {"-5", "1000", "population size must be at least 2\n"},
      {"many", "1000", "population size must be at least 2\n"},
      {"50", "0", "mutation chance must not be 0\n"},
      {"50", "never", "mutation chance must not be 0\n"},
      {"50", "-3", nullptr},
  };
  for (const Case& c : cases) {
    Parsed p = train({"vostek", "t", "n", "a", "b", "1", c.population, "2", c.mutation});
    if (c.refusal == nullptr) {
      EXPECT_FALSE(p.options.refusal.has_value()) << c.population << " " << c.mutation;
    } else {
      // Ends the test if there is no refusal, since the next line dereferences the optional.
      ASSERT_TRUE(p.options.refusal.has_value()) << c.population << " " << c.mutation;
      EXPECT_EQ(errorText(*p.options.refusal), c.refusal);
    }
  }
}

// Number text is read leniently: the space before 0.7 and the x after it do no harm, and +4 gives
// 4. The entry at position 6 is not read.
TEST(ClassificationOptions, DefaultsAndPositions) {
  struct Case {
    std::vector<const char*> args;
    float TH;
    int32_t normalization;
  } cases[] = {
      {{"vostek", "r", "net.nn", "list"}, 0.5f, 0},
      {{"vostek", "r", "net.nn", "list", " 0.7x", "+4", "ignored"}, 0.7f, 4},
  };
  for (const Case& c : cases) {
    const ClassificationOptions o = readClassificationOptions(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(o.networkPath, "net.nn");
    EXPECT_EQ(o.listPath, "list");
    EXPECT_EQ(o.TH, c.TH) << c.args.size() << " arguments";
    EXPECT_EQ(o.normalization, c.normalization) << c.args.size() << " arguments";
  }
}

}  // namespace
