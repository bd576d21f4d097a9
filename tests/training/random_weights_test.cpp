/*
 * Loads a network text that holds layer sizes alone, then checks the defaults around it and that
 * randomizeWeights fills the weights from the generator it is handed.
 */
#include "training/random_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "net/network_file.h"
#include "support/replay.h"

namespace {

TEST(RandomWeights, SizesAloneGiveDefaultsAndDrawnWeights) {
  const uint32_t seed = 1234567u;
  Random random{seed};
  Network network;
  loadNetworkText(network, "3 2 2 1");
  EXPECT_EQ(network.status, 1);
  // Three layers of 2, 2 and 1 neurons need 2 x 3 + 1 x 3 = 9 weights.
  EXPECT_EQ(network.weights, std::vector<float>(9, 0.0f));
  randomizeWeights(network, random);
  EXPECT_EQ(network.layers[0].activation, 0);
  EXPECT_EQ(network.layers[1].activation, 1);
  EXPECT_EQ(network.layers[2].activation, 1);
  EXPECT_EQ(network.shifts, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(network.scales, (std::vector<float>{1.0f, 1.0f}));
  ASSERT_EQ(network.weights.size(), 9u);
  Replay replay(seed);
  for (float w : network.weights) {
    const int32_t r = replay.next();
    // The low 12 bits run from 0 to 4095, so 0 becomes -1 and 4095 becomes 2047 / 2048.
    EXPECT_EQ(w, static_cast<float>((r & 4095) - 2048) / 2048.0f);
    EXPECT_GE(w, -1.0f);
    EXPECT_LE(w, 2047.0f / 2048.0f);
    EXPECT_EQ(w * 2048.0f, std::trunc(w * 2048.0f));
  }
  EXPECT_EQ(nextRandom(random), replay.next()) << "one draw per weight, from the generator given";
}

}  // namespace
