/*
 * Overwrites a network's weights in storage order with random draws.
 */
#include "training/random_weights.h"

void randomizeWeights(Network& network, Random& generator) {
  for (float& weight : network.weights) {
    const int32_t r = nextRandom(generator);
    // Masked 0 gives -1, 4095 gives 2047/2048.
    weight = static_cast<float>((r & 4095) - 2048) / 2048.0f;
  }
}
