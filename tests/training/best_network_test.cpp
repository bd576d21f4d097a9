// The best network's saves run on a thread of their own: an offer returns
// before the file is written, settling tells whether the save failed (once),
// and after it the file holds the network offered.
#include "training/best_network.h"

#include <gtest/gtest.h>

#include "net/network_file.h"
#include "support/builders.h"
#include "support/scratch_dir.h"

namespace {

class BestNetwork : public ScratchDir {};

TEST_F(BestNetwork, SavesOffTheEpochsAndTellsALostSaveOnceWhenSettled) {
  Network network = networkOf({3, 2, 1});
  for (size_t i = 0; i < network.weights.size(); ++i) network.weights[i] = 0.25f * static_cast<float>(i);
  BestNetworkKeeper keeper;
  keeper.path = path("maxacur.nn");
  EXPECT_EQ(offerBestNetwork(keeper, network, 1.0f, ClassStatistics{}, 1), BestOffer::kept);
  EXPECT_FALSE(settleBestNetwork(keeper));
  EXPECT_TRUE(keeper.wrote);
  Result<Network> read = readNetworkFile(keeper.path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->weights, network.weights);
  EXPECT_EQ(offerBestNetwork(keeper, network, 0.5f, ClassStatistics{}, 2), BestOffer::notBetter);

  // A file in a folder that does not exist cannot be made: the save is lost, said once.
  BestNetworkKeeper blocked;
  blocked.path = path("missing/maxacur.nn");
  EXPECT_EQ(offerBestNetwork(blocked, network, 1.0f, ClassStatistics{}, 1), BestOffer::kept);
  EXPECT_TRUE(settleBestNetwork(blocked));
  EXPECT_TRUE(blocked.lost);
  EXPECT_FALSE(settleBestNetwork(blocked));
  EXPECT_EQ(offerBestNetwork(blocked, network, 2.0f, ClassStatistics{}, 2), BestOffer::kept);  // none tried again
  EXPECT_FALSE(flushBestNetwork(blocked));
  EXPECT_FALSE(blocked.wrote);
}

}  // namespace
