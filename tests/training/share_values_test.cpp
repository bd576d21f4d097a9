#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/class_list.h"
#include "data/normalization.h"
#include "scoring/batch_scoring.h"
#include "support/scratch_dir.h"
#include "training/training_run.h"

namespace {

using Values = std::vector<std::vector<float>>;  // per training slot; empty: no values

Values valuesOfSlots(const DataSet& set) {
  Values values;
  for (const Sample* sample : set.entries) {
    values.emplace_back();
    if (sample != nullptr && sample->data != nullptr) values.back().assign(sample->data, sample->data + sample->length);
  }
  return values;
}

// A process of a job keeps the values of its own share of the training set's
// slots, the same values one process loads, and none of the others: text sample
// files and inline vectors, read whole to parse the lists, are let go once the
// share is known, as binary files are never read outside it.
class ShareValues : public ScratchDir {};

TEST_F(ShareValues, SamplesOutsideTheShareHoldNoValues) {
  write("b.hea", "3 2\n");
  const std::string binary = writeFloats("b.f32", {1, 2, 3, 4, 5, 6});
  std::string class1 = binary + "\n", class2;
  for (int i = 0; i < 5; ++i) {
    const std::string text = write("t" + std::to_string(i) + ".txt", std::to_string(i) + " 7\n");
    class1 += text + "\n";
    class2 += "inline" + std::to_string(i) + "\n" + std::to_string(i + 10) + " 8\n";
  }
  class2 += path("t0.txt") + "\n";  // a file named in both lists: one record
  write("class1.txt", class1);
  write("class2.txt", class2);
  for (int32_t method : {normalizationNone, normalizationEnergy}) {
    TrainingRun alone;
    alone.settings.normalization = method;
    ASSERT_FALSE(loadTrainingLists(alone, path("class1.txt"), path("class2.txt"), TrainingObserver()));
    const Values whole = valuesOfSlots(alone.training);
    ASSERT_EQ(whole.size(), 14u);
    for (int shares : {2, 3, 5}) {
      for (int share = 0; share < shares; ++share) {
        SCOPED_TRACE(std::to_string(method) + ": share " + std::to_string(share) + " of " + std::to_string(shares));
        TrainingRun run;
        run.settings.normalization = method;
        run.peers.relay.shares = shares;
        run.peers.relay.share = share;
        run.peers.chain = [](std::vector<float>& values, const std::function<void(std::vector<float>&)>& step) {
          step(values);
        };
        ASSERT_FALSE(loadTrainingLists(run, path("class1.txt"), path("class2.txt"), TrainingObserver()));
        ASSERT_FALSE(loadShareValues(run));
        const SlotRange mine = shareOfSlots(run.training.entries.size(), share, shares);
        const Values held = valuesOfSlots(run.training);
        ASSERT_EQ(held.size(), whole.size());
        for (size_t slot = 0; slot < held.size(); ++slot) {
          const bool inShare = slot >= mine.first && slot < mine.end;
          EXPECT_EQ(held[slot], inShare ? whole[slot] : std::vector<float>()) << slot;
          EXPECT_EQ(run.training.entries[slot]->length, 2) << slot;
        }
      }
    }
  }
}

}  // namespace
