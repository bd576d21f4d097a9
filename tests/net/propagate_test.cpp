#include "net/propagate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/network_file.h"

namespace {

Network loaded(const std::string& text) {
  Network network;
  loadNetworkText(network, text);
  EXPECT_EQ(network.status, 0) << text;
  return network;
}

float run(const Network& network, const std::vector<float>& input) {
  std::vector<float> work(propagateWorkSize(network));
  float output = -1.0f;
  propagate(network, input.data(), &output, work.data());
  return output;
}

// The sigmoid written out, with the argument hidden from constant folding so
// that expf runs as it does in the product.
float referenceSigmoid(float x) {
  volatile float argument = -x;
  const float e = expf(argument);
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

TEST(Propagate, SingleLinkExample) {
  // Input (-1 + 3) * 0.5 = 1; output sum 0 + 2 * 1 = 2, through the sigmoid.
  const Network network = loaded("2\n1 1\n\n0\n1\n\n-1 0.5\n\n0\n2\n");
  const float y = run(network, {3.0f});
  EXPECT_EQ(y, referenceSigmoid(2.0f));
  EXPECT_EQ(y, 0.8807971f);
  EXPECT_EQ(sigmoid(2.0f), y);
}

TEST(Propagate, SumsInLinkOrderThroughEveryLayer) {
  // Sizes 2 2 1, identity inputs, sigmoid elsewhere, distinct weights per row.
  const Network network = loaded(
      "3 2 2 1 0 1  0.5 2  -1 0.25\n"
      "0.1 0.2 -0.3\n"
      "-0.4 1.5 0.7\n"
      "0.05 -2 3\n");
  const float x0 = (0.5f + 1.0f) * 2.0f;
  const float x1 = (-1.0f + 3.0f) * 0.25f;
  const float h0 = referenceSigmoid(((0.0f + 0.1f) + 0.2f * x0) + -0.3f * x1);
  const float h1 = referenceSigmoid(((0.0f + -0.4f) + 1.5f * x0) + 0.7f * x1);
  const float y = referenceSigmoid(((0.0f + 0.05f) + -2.0f * h0) + 3.0f * h1);
  EXPECT_EQ(run(network, {1.0f, 3.0f}), y);
}

TEST(Propagate, ActivationCodes) {
  struct Case {
    std::string text;
    std::vector<float> input;
    float expected;
  };
  const std::vector<Case> cases = {
      // Zero weights and a sigmoid output give 0.5 whatever comes in.
      {"3 2 2 1 0 1 0 1 0 1  0 0 0 0 0 0 0 0 0", {-40.0f, 7.0f}, 0.5f},
      {"3 2 2 1 0 1 0 1 0 1  0 0 0 0 0 0 0 0 0", {1e6f, -3.0f}, 0.5f},
      // Identity output: the raw weighted sum, outside 0 ... 1.
      {"2 1 1 0 0 0 1  0.5 4", {3.0f}, 12.5f},
      // A sigmoid input layer squashes the normalized component first.
      {"2 1 1 1 0 2 1  0 1", {-1.0f}, referenceSigmoid(1.0f)},
      // An empty hidden layer: the output is the function of its bias alone.
      {"4 2 3 0 1 0 1 0 1 0 1  1 1 1 1 1 1 1 1 1  -0.75", {5.0f, -5.0f}, referenceSigmoid(-0.75f)},
  };
  for (const Case& c : cases) EXPECT_EQ(run(loaded(c.text), c.input), c.expected) << c.text;
}

TEST(Propagate, ComponentsBeyondTheInputLayerAreIgnored) {
  const Network network = loaded("3 2 2 1 1 1 0 1 0.5 2 0.3 -0.2 0.1 0.9 0.4 -0.6 0.2 1.1 -1.3");
  const float y = run(network, {0.25f, -0.5f});
  EXPECT_EQ(run(network, {0.25f, -0.5f, 100.0f, -7.0f}), y);
}

}  // namespace
