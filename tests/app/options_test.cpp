#include "app/options.h"

#include "text/console_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Parsed {
  TrainingOptions options;
};

Parsed train(std::vector<const char*> args) {
  Parsed p;
  p.options = readTrainingOptions(static_cast<int>(args.size()), args.data());
  return p;
}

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

TEST(TrainingOptions, SixArgumentsKeepEveryDefault) {
  Parsed p = train({"vostek", "t", "net.nn", "c1", "c2", "3000"});
  EXPECT_EQ(p.options.networkPath, "net.nn");
  EXPECT_EQ(p.options.class1Path, "c1");
  EXPECT_EQ(p.options.class2Path, "c2");
  EXPECT_EQ(p.options.settings.epochs, 3000);
  EXPECT_FALSE(p.options.longLayout);
  EXPECT_FALSE(p.options.hasValidationList);
  EXPECT_FALSE(p.options.hasTestList);
  EXPECT_EQ(p.options.settings.populationSize, 50);
  EXPECT_EQ(p.options.settings.crossoverChance, 2);
  EXPECT_EQ(p.options.settings.mutationChance, 1000);
  EXPECT_EQ(p.options.settings.normalization, 0);
  EXPECT_EQ(p.options.settings.fitness, 0);
  EXPECT_EQ(p.options.settings.TH, 0.5f);
  EXPECT_EQ(p.options.settings.errorTolerance, 0.05f);
  EXPECT_FALSE(p.options.refusal.has_value());
}

TEST(TrainingOptions, ShortLayoutWithOneCharacterAtPosition9) {
  Parsed p = train({"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "4", "0.1", "x", "y"});
  EXPECT_FALSE(p.options.longLayout);
  EXPECT_EQ(p.options.settings.populationSize, 30);
  EXPECT_EQ(p.options.settings.crossoverChance, 3);
  EXPECT_EQ(p.options.settings.mutationChance, 500);
  EXPECT_EQ(p.options.settings.normalization, 4);
  EXPECT_EQ(p.options.settings.errorTolerance, 0.1f);
  EXPECT_FALSE(p.options.hasValidationList);
  EXPECT_EQ(p.options.settings.TH, 0.5f);
}

TEST(TrainingOptions, EmptyPosition9IsShortLayout) {
  Parsed p = train({"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "", "0.2"});
  EXPECT_FALSE(p.options.longLayout);
  EXPECT_EQ(p.options.settings.normalization, 0);
  EXPECT_EQ(p.options.settings.errorTolerance, 0.2f);
}

TEST(TrainingOptions, LongLayoutReadsEveryPosition) {
  Parsed p = train({"vostek", "t", "n", "a", "b", "10", "30", "3", "500", "val.txt", "tst.txt", "0.4", "mse", "1",
                    "0.07", "ignored"});
  EXPECT_TRUE(p.options.longLayout);
  EXPECT_EQ(p.options.validationPath, "val.txt");
  EXPECT_EQ(p.options.testPath, "tst.txt");
  EXPECT_TRUE(p.options.hasValidationList);
  EXPECT_TRUE(p.options.hasTestList);
  EXPECT_EQ(p.options.settings.TH, 0.4f);
  EXPECT_EQ(p.options.settings.fitness, 0);
  EXPECT_EQ(p.options.settings.normalization, 1);
  EXPECT_EQ(p.options.settings.errorTolerance, 0.07f);
}

TEST(TrainingOptions, PositionNineCountsCharactersNotBytes) {
  // "é" is two bytes but one character: short layout, read as normalization 0.
  Parsed one = train({"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "\xc3\xa9"});
  EXPECT_FALSE(one.options.longLayout);
  Parsed two = train({"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "\xc3\xa9x"});
  EXPECT_TRUE(two.options.longLayout);
}

TEST(TrainingOptions, ShortLongLayoutTakesDefaultsForMissingPositions) {
  Parsed ten = train({"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "val.txt"});
  EXPECT_TRUE(ten.options.longLayout);
  EXPECT_TRUE(ten.options.hasValidationList);
  EXPECT_FALSE(ten.options.hasTestList);
  EXPECT_EQ(ten.options.settings.TH, 0.5f);
  EXPECT_EQ(ten.options.settings.fitness, 0);
  Parsed twelve = train({"vostek", "t", "n", "a", "b", "1", "30", "3", "500", "val.txt", "t.txt", "0.3"});
  EXPECT_TRUE(twelve.options.hasTestList);
  EXPECT_EQ(twelve.options.settings.TH, 0.3f);
  EXPECT_EQ(twelve.options.settings.fitness, 0);
}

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
      ASSERT_TRUE(p.options.refusal.has_value()) << c.population << " " << c.mutation;
      EXPECT_EQ(errorText(*p.options.refusal), c.refusal);
    }
  }
}

TEST(ClassificationOptions, DefaultsAndPositions) {
  std::vector<const char*> four = {"vostek", "r", "net.nn", "list"};
  ClassificationOptions o = readClassificationOptions(4, four.data());
  EXPECT_EQ(o.networkPath, "net.nn");
  EXPECT_EQ(o.listPath, "list");
  EXPECT_EQ(o.TH, 0.5f);
  EXPECT_EQ(o.normalization, 0);

  std::vector<const char*> six = {"vostek", "r", "net.nn", "list", " 0.7x", "+4", "ignored"};
  ClassificationOptions o6 = readClassificationOptions(7, six.data());
  EXPECT_EQ(o6.TH, 0.7f);
  EXPECT_EQ(o6.normalization, 4);
}

}  // namespace
