/*
 * Checks how a layered network is wired: layer names, input counts, weight offsets, input
 * coefficients, byte counts and layer lookup. The connected helper pushes the layers first and
 * then links them, since the links follow from the sizes of neighbouring layers. All weights share
 * one flat vector, in which each neuron past the input layer owns a run of one weight per input
 * plus a bias weight.
 */
#include "net/network.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

// A Network of the given sizes, connected with distinct input coefficients.
Network connected(const std::vector<int32_t>& sizes, int32_t inputActivation = 0, int32_t otherActivation = 1) {
  // Sizes must hold at least one entry, because sizes[0] sets how many coefficients are made.
  // Input 0 gets shift -0.5 and scale 2, input 1 gets -1 and 3, so swapped or misplaced
  // coefficients show up.
  Network network;
  for (int32_t n : sizes) network.layers.push_back(makeLayer(n));
  std::vector<float> shifts, scales;
  for (int32_t i = 0; i < sizes[0]; ++i) {
    shifts.push_back(-0.5f * static_cast<float>(i + 1));
    scales.push_back(2.0f + static_cast<float>(i));
  }
  connectLayers(network, shifts.data(), scales.data(), inputActivation, otherActivation);
  return network;
}

TEST(Network, FourLayersAreNamedAndLaidOutInLinkOrder) {
  const Network network = connected({4, 3, 2, 1}, 1, 0);
  const std::vector<std::string> names = {"input layer", "hidden layer 1", "hidden layer 2", "output layer"};
  const std::vector<int32_t> inputs = {0, 4, 3, 2};
  // Layer 1 takes 3 x (4 + 1) = 15 weights, so layer 2 starts at 15; its 2 x (3 + 1) = 8 put the
  // output layer at 23.
  const std::vector<size_t> offsets = {0, 0, 15, 23};
  ASSERT_EQ(network.layers.size(), 4u);
  for (size_t l = 0; l < 4; ++l) {
    EXPECT_EQ(network.layers[l].name, names[l]);
    EXPECT_EQ(network.layers[l].activation, l == 0 ? 1 : 0);
    EXPECT_EQ(network.layers[l].inputs, inputs[l]);
    // The input layer has no weights, so its entry in offsets is only a filler.
    if (l > 0) {
      EXPECT_EQ(network.layers[l].weightOffset, offsets[l]);
    }
  }
  // 3 x 5 + 2 x 4 + 1 x 3 weighted links, all 0.0 until loaded.
  EXPECT_EQ(network.weights, std::vector<float>(26, 0.0f));
  EXPECT_EQ(network.shifts, (std::vector<float>{-0.5f, -1.0f, -1.5f, -2.0f}));
  EXPECT_EQ(network.scales, (std::vector<float>{2.0f, 3.0f, 4.0f, 5.0f}));
  // Neuron 1 of layer 2 skips neuron 0's four weights: 15 + 4 = 19.
  EXPECT_EQ(neuronWeights(network, 2, 1), network.weights.data() + 19);
}

TEST(Network, TwoLayersHaveNoHiddenLayer) {
  const Network network = connected({3, 1});
  EXPECT_EQ(network.layers[0].name, "input layer");
  EXPECT_EQ(network.layers[1].name, "output layer");
  EXPECT_EQ(network.layers[1].inputs, 3);
  EXPECT_EQ(network.weights.size(), 4u);
}

TEST(Network, EmptyHiddenLayerLeavesOnlyTheBiasLinks) {
  const Network network = connected({2, 3, 0, 1});
  EXPECT_EQ(network.layers[2].inputs, 3);
  EXPECT_EQ(network.layers[3].inputs, 0);
  EXPECT_EQ(network.layers[3].weightOffset, 9u);
  EXPECT_EQ(network.weights.size(), 10u);  // 3 x 3 + 0 + 1 x 1
}

TEST(Network, GetLayerRefusesIndicesOutsideTheNetwork) {
  const Network network = connected({4, 3, 2, 1});
  EXPECT_EQ(getLayer(network, -1), nullptr);
  EXPECT_EQ(getLayer(network, 4), nullptr);
  // The result points into network.layers, so it lasts only until that vector reallocates.
  EXPECT_EQ(getLayer(network, 0), &network.layers[0]);
  EXPECT_EQ(getLayer(network, 3), &network.layers[3]);
  // A failed load may hold fewer layers than it counted.
  Network partial;
  partial.layers.push_back(makeLayer(2));
  EXPECT_EQ(getLayer(partial, 1), nullptr);
}

TEST(Network, NetworkBytesCountEveryFloatConnectLayersAllocates) {
  for (const std::vector<int32_t>& sizes : std::vector<std::vector<int32_t>>{{5, 1}, {4, 3, 2, 1}, {3, 4, 0, 1}}) {
    Network network;
    for (int32_t n : sizes) network.layers.push_back(makeLayer(n));
    const uint64_t expected = networkBytes(network.layers);
    connectLayers(network, nullptr, nullptr, 0, 1);
    // Capacity rather than size, so memory reserved beyond the prediction fails too. Sizes 3, 4,
    // 0, 1 give 3 + 3 + 17 = 23 floats, 92 bytes.
    const size_t floats = network.shifts.capacity() + network.scales.capacity() + network.weights.capacity();
    EXPECT_EQ(expected, floats * sizeof(float)) << sizes.size();
    // Without coefficients every input is shifted by 0 and scaled by 1.
    EXPECT_EQ(network.shifts, std::vector<float>(static_cast<size_t>(sizes[0]), 0.0f));
    EXPECT_EQ(network.scales, std::vector<float>(static_cast<size_t>(sizes[0]), 1.0f));
  }
  // 2^31 - 1 inputs and one output: three floats per input and the bias weight.
  EXPECT_EQ(networkBytes({makeLayer(2147483647), makeLayer(1)}), uint64_t{12} * 2147483647 + 4);
}

TEST(Network, LinkCountsBeyondMemoryFailAsAllocation) {
  // 2^31 x 2^31 links no vector can hold; five such layers overflow 64 bits.
  const int32_t big = 2147483647;
  for (size_t hidden : {2u, 5u}) {
    std::vector<int32_t> sizes(hidden, big);
    // A single input keeps the coefficient vectors tiny, leaving the weights as the huge request.
    sizes.insert(sizes.begin(), 1);
    sizes.push_back(1);
    EXPECT_THROW(connected(sizes), std::bad_alloc) << hidden;
  }
}

}  // namespace
