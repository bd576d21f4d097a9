// Checkpoints: a run stopped at any epoch and continued from its checkpoint
// tells and gives back exactly what the run never stopped does; a checkpoint
// that is not whole is never loaded; one made by another run is refused with
// what differs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/float_bits.h"
#include "platform/byte_record.h"
#include "training/checkpoint.h"
#include "training/orchestration.h"

namespace {

// Trains small networks on generated rows and compares whole runs by the bits they tell. A
// RunSetup goes into train(), which hands back an Outcome, and decoded() turns the checkpoint in
// that Outcome into the resume of the next RunSetup. The tests chain runs this way, join their
// told lists and hold the joined list against one unbroken run. Seed and clocks are the same for
// each run, so runs can be compared bit for bit. Other tests damage or alter the encoded bytes, or
// change one part of the setup, and expect a refusal.
struct Data {
  std::vector<float> class1;
  std::vector<float> class2;
  int32_t width = 4;
  size_t rows = 40;
};

// One generator feeds both loops, so class 2 depends on how many values class 1 drew first: 40
// rows of 4 make 160 values each. Changing the row count, the width or the order of the loops
// changes the data of each test here.
Data makeData(uint32_t seed) {
  Data data;
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (size_t i = 0; i < data.rows * static_cast<size_t>(data.width); ++i) data.class1.push_back(noise(rng) + 0.8f);
  for (size_t i = 0; i < data.rows * static_cast<size_t>(data.width); ++i) data.class2.push_back(noise(rng));
  return data;
}

// When the run fails, train() returns before networks, checkpoint and epochsDone are filled, so a
// refusal shows as ran false, the error, and whatever was told before it.
struct Outcome {
  bool ran = false;
  Error error;
  std::vector<uint32_t> told;  // every epoch's figures and validation pass, as bits
  std::vector<uint32_t> networks;  // the final and the best network's weights
  std::optional<std::string> checkpoint;
  int32_t epochsDone = 0;
};

// The defaults describe the reference run of 40 epochs, and a test changes just the fields it is
// about. An Outcome can be compared with another one only if the remaining fields agree.
struct RunSetup {
  int32_t epochs = 40;
  int32_t population = 12;
  int32_t stopAfter = 0;  // a stop request after this epoch's step (0: none)
  std::optional<Checkpoint> resume;
  std::vector<int32_t> layers{4, 3, 1};
  float nudge = 0.0f;  // added to the first value of class 1
  GeneticOperators operators;
};

// Takes the setup by value because the checkpoint in it is moved into the request, and works on a
// copy of the data so that the nudge never reaches the caller's rows.
Outcome train(const Data& given, RunSetup setup) {
  Data data = given;
  data.class1[0] += setup.nudge;
  TrainingRequest run;
  run.firstSeed = 1234;
  run.seedClock = [] { return 1234u; };
  // A clock that stands still keeps elapsed time out of whatever the run computes or stores.
  run.ticks = [] { return int64_t{0}; };
  run.settings.epochs = setup.epochs;
  run.settings.populationSize = setup.population;
  run.settings.mutationChance = 5;
  run.settings.errorTolerance = 0.0f;  // no stop by the rule: every epoch runs
  run.settings.normalization = 2;
  run.settings.operators = setup.operators;
  run.scoring.threads = 2;
  run.checkpoint.keep = true;
  if (setup.resume) {
    // The optional still counts as filled after this move, but its checkpoint has been emptied
    // into the request and must not be read again.
    run.checkpoint.resume = std::make_shared<const Checkpoint>(std::move(*setup.resume));
    run.checkpoint.resumePath = "run.checkpoint";
  }
  ArraySource source;
  // The blocks point into the local copy of the data, which has to stay alive and unresized until
  // runTraining returns.
  source.class1 = RowBlock{data.class1.data(), data.rows, data.width, nullptr};
  source.class2 = RowBlock{data.class2.data(), data.rows, data.width, nullptr};
  source.validation.kind = CheckRowsKind::carve;
  source.network = networkOf(setup.layers);
  source.network.status = networkRandomWeights;
  Outcome outcome;
  TrainingObserver observer;
  // Shared by the two callbacks below: EpochScored writes it and stopRequested compares it. With
  // stopAfter 7 the stop is asked for once epoch 7 has been told; with 0 it is never asked for.
  int32_t epoch = 0;
  observer.event = [&](const TrainingEvent& event) {
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      epoch = e->epoch;
      // The epoch number goes in beside the figures, so a continued run that began counting at 1
      // again would differ even if its figures were right.
      outcome.told.push_back(static_cast<uint32_t>(e->epoch));
      for (float f : {e->mean1, e->mean2, e->meanAge, e->totalFitness, e->bestFitness, e->bestMean1}) {
        outcome.told.push_back(bitsOf(f));
      }
      outcome.told.push_back(static_cast<uint32_t>(e->populationAge));
    }
    if (const auto* e = std::get_if<EpochValidated>(&event)) {
      // The flag goes in whether or not the epoch was validated, so each of these events adds four
      // entries and the lists of two runs stay aligned.
      outcome.told.push_back(e->validated);
      for (float f : {e->fitness, e->bestFitness}) outcome.told.push_back(bitsOf(f));
      outcome.told.push_back(static_cast<uint32_t>(e->bestEpoch));
    }
  };
  observer.stopRequested = [&] { return setup.stopAfter != 0 && epoch == setup.stopAfter; };
  const Result<TrainingResult> result = runTraining(run, source, MemorySink{}, observer);
  if (!result) {
    outcome.error = result.error();
    return outcome;
  }
  outcome.ran = true;
  // Final weights come first and the best network's follow without a separator; a run without a
  // best network simply gives a shorter list.
  for (float w : result->network->weights) outcome.networks.push_back(bitsOf(w));
  if (result->bestNetwork) {
    for (float w : result->bestNetwork->weights) outcome.networks.push_back(bitsOf(w));
  }
  outcome.checkpoint = result->checkpoint;
  outcome.epochsDone = result->epochsDone;
  return outcome;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. On a failed decode the
// test is already marked as failed and goes on with an empty checkpoint.
Checkpoint decoded(const std::string& bytes) {
  Result<Checkpoint> checkpoint = decodeCheckpoint(bytes, "run.checkpoint");
  EXPECT_TRUE(checkpoint);
  return checkpoint ? std::move(*checkpoint) : Checkpoint();
}

// Splits one run of 40 epochs into up to three. For stop 7 the parts are epochs 1 to 7, epoch 8
// alone, and 9 to 40; their told lists laid end to end must equal the unbroken list, with no epoch
// missing or told twice.
TEST(Checkpoint, ContinuedRunEqualsTheRunNeverStopped) {
  const Data data = makeData(3);
  const Outcome whole = train(data, RunSetup());
  ASSERT_TRUE(whole.ran);
  ASSERT_EQ(whole.epochsDone, 40);
  for (int32_t stop : {1, 7, 23, 39}) {
    RunSetup first;
    first.stopAfter = stop;
    const Outcome stopped = train(data, std::move(first));
    ASSERT_TRUE(stopped.ran && stopped.checkpoint);
    EXPECT_EQ(stopped.epochsDone, stop);
    // Stopped once more on the way: a chain of checkpoints goes on as one run.
    RunSetup second;
    second.resume = decoded(*stopped.checkpoint);
    // For stop 39 the sum is 40, which is the end of the run anyway, so 0 lets the second part
    // finish without a stop request.
    second.stopAfter = stop + 1 < 40 ? stop + 1 : 0;
    Outcome middle = train(data, std::move(second));
    ASSERT_TRUE(middle.ran) << stop;
    std::vector<uint32_t> told = stopped.told;
    told.insert(told.end(), middle.told.begin(), middle.told.end());
    // Starts as the second part, so the comparison of networks below also holds for stop 39, where
    // no third part runs.
    Outcome last = middle;
    // epochsDone counts from the start of the whole chain, not from the resume; a finished run has
    // no epochs left to continue with.
    if (middle.epochsDone < 40) {
      RunSetup third;
      third.resume = decoded(*middle.checkpoint);
      last = train(data, std::move(third));
      ASSERT_TRUE(last.ran);
      told.insert(told.end(), last.told.begin(), last.told.end());
    }
    EXPECT_EQ(told, whole.told) << "stopped after epoch " << stop;
    EXPECT_EQ(last.networks, whole.networks) << "stopped after epoch " << stop;
  }
}

// The operators beyond the tool's carry counters and per-Organism state of their own.
// Each set of operators keeps its own state: self-adaptive levels and restarts;
// the one-fifth rule's population level, and growth (base size, first base, count).
std::vector<GeneticOperators> otherOperators() {
  GeneticOperators restarting;
  restarting.selection = Selection::tournament;
  restarting.tournamentSize = 3;
  restarting.elitism = 2;
  restarting.crossover = CrossoverKind::uniform;
  restarting.mutation = MutationKind::step;
  restarting.stepRule = StepRule::selfAdaptive;
  restarting.stagnation = Stagnation::restart;
  restarting.patience = 2;
  GeneticOperators growing;
  growing.mutation = MutationKind::step;
  growing.stepRule = StepRule::oneFifth;
  growing.stagnation = Stagnation::grow;
  growing.patience = 2;
  return {restarting, growing};
}

class OtherOperators : public testing::TestWithParam<GeneticOperators> {};
// Each set of operators becomes a test instance of its own, so a failure names the set by its
// index.
INSTANTIATE_TEST_SUITE_P(Checkpoint, OtherOperators, testing::ValuesIn(otherOperators()));

TEST_P(OtherOperators, ContinuedRunEqualsTheRunNeverStopped) {
  const Data data = makeData(9);
  const GeneticOperators operators = GetParam();
  RunSetup all;
  all.operators = operators;
  const Outcome whole = train(data, std::move(all));
  ASSERT_TRUE(whole.ran);
  for (int32_t stop : {3, 17}) {
    RunSetup first;
    first.operators = operators;
    first.stopAfter = stop;
    const Outcome stopped = train(data, std::move(first));
    ASSERT_TRUE(stopped.checkpoint);
    RunSetup second;
    // The operators have to be set again for the continued run: the checkpoint does not supply
    // them but is checked against them, as the end of this test shows.
    second.operators = operators;
    second.resume = decoded(*stopped.checkpoint);
    const Outcome rest = train(data, std::move(second));
    ASSERT_TRUE(rest.ran);
    std::vector<uint32_t> told = stopped.told;
    told.insert(told.end(), rest.told.begin(), rest.told.end());
    EXPECT_EQ(told, whole.told) << "stopped after epoch " << stop;
    EXPECT_EQ(rest.networks, whole.networks) << "stopped after epoch " << stop;
  }
  // The same checkpoint under the tool's own operators is another run.
  RunSetup plain;
  // The Outcome is a temporary, but it lives until the whole expression is done, so decoded() can
  // still read the checkpoint bytes inside it.
  plain.resume = decoded(*train(data, [&] {
                            RunSetup s;
                            s.operators = operators;
                            s.stopAfter = 3;
                            return s;
                          }()).checkpoint);
  const Outcome refused = train(data, std::move(plain));
  ASSERT_FALSE(refused.ran);
  EXPECT_EQ(refused.error.difference, JobDifference::geneticOperators);
}

// The epoch count is not part of what makes a run the same run: a checkpoint made at the end of 12
// epochs goes on with epochs 13 to 30 and matches a run that was set to 30 from the start.
TEST(Checkpoint, TrainsFurtherThanTheCountItWasMadeWith) {
  const Data data = makeData(5);
  RunSetup longer;
  longer.epochs = 30;
  const Outcome whole = train(data, std::move(longer));
  RunSetup shorter;
  shorter.epochs = 12;
  const Outcome first = train(data, std::move(shorter));
  ASSERT_TRUE(first.checkpoint);
  RunSetup further;
  further.epochs = 30;
  further.resume = decoded(*first.checkpoint);
  const Outcome second = train(data, std::move(further));
  std::vector<uint32_t> told = first.told;
  told.insert(told.end(), second.told.begin(), second.told.end());
  EXPECT_EQ(told, whole.told);
  EXPECT_EQ(second.networks, whole.networks);
}

TEST(Checkpoint, NotWholeIsNeverLoaded) {
  const Data data = makeData(3);
  RunSetup setup;
  setup.epochs = 3;
  const Outcome run = train(data, std::move(setup));
  ASSERT_TRUE(run.checkpoint);
  const std::string& bytes = *run.checkpoint;
  ASSERT_TRUE(decodeCheckpoint(bytes, "c"));
  // Cut short at every length, as a write stopped at any moment would leave it.
  for (size_t size = 0; size < bytes.size(); ++size) {
    // The loop runs from 0 bytes to one byte short of the whole, so the empty file and the loss of
    // just the last byte are both covered. Each must be reported as damage, not as some other
    // error.
    const Result<Checkpoint> cut = decodeCheckpoint(bytes.substr(0, size), "c");
    ASSERT_FALSE(cut) << "cut at " << size;
    EXPECT_EQ(cut.error().kind, ErrorKind::CheckpointDamaged) << size;
  }
  // Any byte changed.
  for (size_t at = 0; at < bytes.size(); at += 7) {
    std::string changed = bytes;
    // Flipping one bit guarantees that the byte really differs, whatever it held. Every seventh
    // position is tried, and which error comes back is left open.
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_FALSE(decodeCheckpoint(changed, "c")) << "byte " << at;
  }
  // Surplus bytes behind the end record are refused as well.
  EXPECT_FALSE(decodeCheckpoint(bytes + "x", "c"));
}

TEST(Checkpoint, AnotherFormatVersionIsRefusedByNumber) {
  Checkpoint checkpoint;
  checkpoint.population.organisms.clear();
  std::string bytes = encodeCheckpoint(checkpoint);
  // Shows that the unchanged bytes decode, so the refusal further down comes from the edit.
  ASSERT_TRUE(decodeCheckpoint(bytes, "c"));
  // The format version follows the magic line; the end record's hash is made again.
  const size_t versionAt = std::string("vostek checkpoint\n").size();
  bytes[versionAt] = 9;
  // The end record is the last 32 bytes. Its hash covers everything in front of it and sits at
  // offset 24 of the record, in the final 8 bytes.
  const size_t body = bytes.size() - 32;
  const uint64_t hash = hashBytes64(bytes.data(), body);
  // Stores the hash lowest byte first. With a matching hash the version is the one thing wrong
  // with the bytes, so the error must be about the version.
  for (int k = 0; k < 8; ++k) bytes[body + 24 + static_cast<size_t>(k)] = static_cast<char>((hash >> (8 * k)) & 0xff);
  const Result<Checkpoint> read = decodeCheckpoint(bytes, "c");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::CheckpointVersion);
  EXPECT_EQ(read.error().found, 9);
  EXPECT_EQ(read.error().wanted, int64_t{checkpointFormatVersion});
}

// Each case departs from the run that made the checkpoint in one respect and must be refused with
// exactly that difference. The last case changes nothing and must run.
TEST(Checkpoint, AnotherRunIsRefusedWithWhatDiffers) {
  const Data data = makeData(3);
  RunSetup setup;
  setup.epochs = 5;
  const Outcome made = train(data, std::move(setup));
  ASSERT_TRUE(made.checkpoint);
  struct Case {
    const char* what;
    RunSetup setup;
    JobDifference difference;
  };
  std::vector<Case> cases(5);
  cases[0] = {"population", RunSetup(), JobDifference::population};
  cases[0].setup.population = 14;
  cases[1] = {"data values", RunSetup(), JobDifference::sampleValues};
  // Shifts a single value out of the 160 of class 1, so one changed number is enough to be
  // noticed.
  cases[1].setup.nudge = 0.5f;
  cases[2] = {"layers", RunSetup(), JobDifference::networkLayout};
  // The input layer keeps its 4 neurons and still fits the rows, so the hidden layer is all that
  // differs.
  cases[2].setup.layers = {4, 5, 1};
  cases[3] = {"no epochs left", RunSetup(), JobDifference::epochsDone};
  // The checkpoint already has 5 epochs done, so asking for 5 leaves nothing to train.
  cases[3].setup.epochs = 5;
  // Keeps the default of 40 epochs against the 5 done, which shows that the higher count in the
  // cases above is not what gets them refused.
  cases[4] = {"the same run", RunSetup(), JobDifference::none};
  for (Case& c : cases) {
    // Decoded afresh for each case, because train() moves the checkpoint out of its setup.
    c.setup.resume = decoded(*made.checkpoint);
    const Outcome outcome = train(data, std::move(c.setup));
    if (c.difference == JobDifference::none) {
      EXPECT_TRUE(outcome.ran) << c.what;
      continue;
    }
    ASSERT_FALSE(outcome.ran) << c.what;
    EXPECT_EQ(outcome.error.kind, ErrorKind::CheckpointDiffers) << c.what;
    EXPECT_EQ(outcome.error.difference, c.difference) << c.what;
  }
}

}  // namespace
