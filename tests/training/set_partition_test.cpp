/*
 * Checks how a share of a training set is carved off into another set, and how the resulting sets
 * are listed in a text file. The carving tests replay the shuffles on copies of the index lists
 * with the same seed, which predicts each Sample that moves and shows that no other draw is made.
 * A carve moves pointers and leaves null slots behind, so the listing tests cover sets with gaps
 * as well as full ones. The error returned by the listing is empty on success, hence the
 * ASSERT_FALSE around it.
 */
#include "training/set_partition.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/random.h"
#include "support/builders.h"

namespace {

// A training set of `first` Samples of class 1 then `second` of class 2, in
// alternating slots (so slot and list index differ). Owns its Samples.
struct TrainingFixture {
  // Must stay declared before set, which refers into it and is initialised in declaration order.
  OwnedSet owned;
  DataSet& set = owned.set;

  // The classes take turns until one is used up, then the other fills the remaining slots: with 3
  // and 8, slots 0 to 5 alternate and 6 to 10 are all class 2.
  TrainingFixture(int first, int second) {
    int made[2] = {0, 0};
    while (made[0] < first || made[1] < second) {
      for (int c = 0; c < 2; ++c) {
        if (made[c] == (c == 0 ? first : second)) continue;
        addSample(owned, {}, c + 1, "d\\c" + std::to_string(c + 1) + "_" + std::to_string(made[c]++) + ".bin");
      }
    }
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Carves percent from source into destination and checks the outcome against
// the same shuffles replayed on copies of the source lists.
void carveAndCheck(DataSet& source, DataSet& destination, float percent, int32_t c1, int32_t c2) {
  const uint32_t seed = 12345u;
  std::vector<int32_t> expected0 = source.classIndex[0];
  std::vector<int32_t> expected1 = source.classIndex[1];
  Random random{seed};
  randomShuffle(random, expected0);
  randomShuffle(random, expected1);
  // The draw that follows the two shuffles stands for the generator's state; a carve that drew
  // more or less would give another number below.
  const uint32_t after = static_cast<uint32_t>(nextRandom(random));
  // Kept because the carve sets the slots of moved Samples to null.
  const std::vector<Sample*> before = source.entries;

  random = Random{seed};
  const CarvedShare carved = partitionSets(random, source, destination, percent);
  EXPECT_EQ(carved.class1, c1);
  EXPECT_EQ(carved.class2, c2);
  EXPECT_TRUE(carved.moved);
  EXPECT_EQ(static_cast<uint32_t>(nextRandom(random)), after) << "draws other than the two shuffles";

  ASSERT_EQ(destination.entries.size(), static_cast<size_t>(c1 + c2));
  EXPECT_EQ(destination.labels, source.labels);
  ASSERT_EQ(destination.classIndex.size(), 2u);
  // The destination holds the first c1 indices of the shuffled list 0, then the first c2 of list
  // 1. Its own lists are numbered afresh: after a carve of 10 and 15 they hold 0 to 9 and 10 to
  // 24.
  for (int32_t i = 0; i < c1 + c2; ++i) {
    const bool firstClass = i < c1;
    const int32_t j = firstClass ? expected0[static_cast<size_t>(i)] : expected1[static_cast<size_t>(i - c1)];
    EXPECT_EQ(destination.entries[static_cast<size_t>(i)], before[static_cast<size_t>(j)]) << i;
    EXPECT_EQ(source.entries[static_cast<size_t>(j)], nullptr) << j;
    EXPECT_EQ(destination.classIndex[firstClass ? 0 : 1][static_cast<size_t>(firstClass ? i : i - c1)], i);
  }
  EXPECT_EQ(destination.classIndex[0].size(), static_cast<size_t>(c1));
  EXPECT_EQ(destination.classIndex[1].size(), static_cast<size_t>(c2));
  // The source lists keep the shuffled remainder, in order.
  EXPECT_EQ(source.classIndex[0], std::vector<int32_t>(expected0.begin() + c1, expected0.end()));
  EXPECT_EQ(source.classIndex[1], std::vector<int32_t>(expected1.begin() + c2, expected1.end()));
  // The slots are not closed up, so the indices left in the source lists still point to the right
  // Samples.
  EXPECT_EQ(source.entries.size(), before.size());
}

}  // namespace

// Shares are cut down to whole Samples. The first carve takes 25% of 40 and of 60, that is 10 and
// 15; the second works on the 30 and 45 left, where 10.5 becomes 10 and 15.75 becomes 15.
TEST(PartitionSets, TwoCarvesTakeTheirShareOfWhatIsLeft) {
  TrainingFixture training(40, 60);
  DataSet validation, test;
  carveAndCheck(training.set, validation, 25.0f, 10, 15);
  carveAndCheck(training.set, test, 35.0f, 10, 15);  // 35% of 30 and of 45 (15.75)
  int present = 0;
  for (const Sample* s : training.set.entries) present += (s != nullptr);
  EXPECT_EQ(present, 100 - 25 - 25);
  for (const DataSet* set : {&validation, &test}) {
    for (size_t i = 0; i < set->entries.size(); ++i) {
      EXPECT_EQ(set->entries[i]->label, i < 10 ? 1 : 2);
    }
  }
}

// Labels and index lists are swapped together, so they still match. The counts follow list
// position, not label: half of the 12 Samples labelled 2 comes first, then half of the 8 labelled
// 1.
TEST(PartitionSets, SecondClassFirstInLabels) {
  TrainingFixture training(8, 12);
  std::swap(training.set.labels[0], training.set.labels[1]);
  std::swap(training.set.classIndex[0], training.set.classIndex[1]);
  DataSet validation;
  carveAndCheck(training.set, validation, 50.0f, 6, 4);
  EXPECT_EQ(validation.labels, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(validation.entries[0]->label, 2);
  EXPECT_EQ(validation.entries[9]->label, 1);
}

// A quarter of 3 is 0.75, which gives 0, and a quarter of 8 is 2. One class with nothing to give
// stops the whole move, though both counts are still returned.
TEST(PartitionSets, ShareBelowOneSampleMovesNothing) {
  TrainingFixture training(3, 8);
  const std::vector<Sample*> before = training.set.entries;
  const auto lists = training.set.classIndex;
  DataSet validation;
  Random random{7u};
  const CarvedShare carved = partitionSets(random, training.set, validation, 25.0f);
  EXPECT_EQ(carved.class1, 0);
  EXPECT_EQ(carved.class2, 2);
  EXPECT_FALSE(carved.moved);
  EXPECT_TRUE(validation.entries.empty());
  EXPECT_TRUE(validation.labels.empty());
  EXPECT_TRUE(validation.classIndex.empty());
  EXPECT_EQ(training.set.entries, before);
  EXPECT_EQ(training.set.classIndex, lists);
  random = Random{7u};
  const int32_t first = nextRandom(random);
  random = Random{7u};
  partitionSets(random, training.set, validation, 25.0f);  // no draw made
  EXPECT_EQ(nextRandom(random), first);
}

TEST(WriteSetListing, HeadersCountAndListInSlotOrder) {
  TrainingFixture training(7, 9);
  DataSet validation, test;
  Random random{99u};
  // Half of 7 and of 9, cut to 3 and 4, leaves 9 Samples in 16 slots; the header counts the 9 and
  // the null slots are passed over.
  partitionSets(random, training.set, validation, 50.0f);  // moves 3 and 4
  const std::string path = testing::TempDir() + "dbgsets_small.txt";
  ASSERT_FALSE(writeSetListing(training.set, validation, test, path));

  std::string expected = "TRAINING SET: 9\n";
  for (const Sample* s : training.set.entries) {
    if (s != nullptr) expected += s->name + "  " + std::to_string(s->label) + "\n";
  }
  expected += "\n\nVALIDATION SET: 7\n";
  for (const Sample* s : validation.entries) expected += s->name + "  " + std::to_string(s->label) + "\n";
  expected += "\n\nTEST SET: 0\n";
  EXPECT_EQ(training.set.entries.size(), 16u);
  EXPECT_EQ(readFile(path), expected);
  std::remove(path.c_str());
}

// The limit goes by slots, not by Samples: big has 999 Samples in 1000 slots and gets no lines,
// while almost has 999 slots and gets them all.
TEST(WriteSetListing, ThousandSlotsOrMoreGetTheHeaderOnly) {
  TrainingFixture big(500, 500);     // 1000 slots
  big.set.entries[3] = nullptr;      // headers count the 999 left, still header only
  TrainingFixture almost(499, 500);  // 999 slots: listed in full
  DataSet test;
  // Borrows a Sample that almost owns, so almost must outlive this set.
  test.entries = {almost.set.entries[0]};
  const std::string path = testing::TempDir() + "dbgsets_big.txt";
  ASSERT_FALSE(writeSetListing(big.set, almost.set, test, path));
  const std::string text = readFile(path);
  const std::string head = "TRAINING SET: 999\n\n\nVALIDATION SET: 999\nd\\c1_0.bin  1\nd\\c2_0.bin  2\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail = "\n\nTEST SET: 1\nd\\c1_0.bin  1\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  size_t lines = 0;
  for (char c : text) lines += (c == '\n');
  // In file order: training header, two blank lines, validation header, its 999 Samples, two blank
  // lines, test header and its one Sample, 1007 lines together.
  EXPECT_EQ(lines, 1u + 2u + 1u + 999u + 2u + 1u + 1u);
  std::remove(path.c_str());
}

TEST(WriteSetListing, ALostWriteNamesTheFileAndTheReason) {
  TrainingFixture training(50, 50);
  DataSet empty;
  const std::string path = testing::TempDir() + "dbgsets_limited.txt";
  // In a child: a file size limit of 16 bytes makes the writes past them fail with EFBIG.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit and the signal setting stay in the child, so the test process can go on writing.
  // SIGXFSZ has to be ignored, or the signal would end the child before the write could return
  // EFBIG. Leaving through _exit skips the exit handlers and buffers copied from the parent.
  // Status 2 means the limit could not be set, 1 that the error was not the expected one.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const MaybeError error = writeSetListing(training.set, empty, empty, path);
    ::_exit(error && error->kind == ErrorKind::FileNotWritten && error->path == path && error->errnoValue == EFBIG ? 0
                                                                                                                   : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child exited by itself, so that is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::remove(path.c_str());
}

// A file that cannot be opened, here for want of its folder, gives no error, unlike a write lost
// after opening.
TEST(WriteSetListing, UncreatableFileIsSkipped) {
  DataSet empty;
  EXPECT_FALSE(writeSetListing(empty, empty, empty, testing::TempDir() + "no_such_dir/dbgsets.txt"));
}
