/*
 * Draws reproducible starting weights from a seed.
 */
#include "training/random_weights.h"

void randomizeWeights(Network& network, Random& random, uint32_t seed) {
  random.state = seed;
  for (float& weight : network.weights) {
    const int32_t r = nextRandom(random);
    // Range is -1 to 2047/2048: r = 4095 gives about 0.9995.
    weight = static_cast<float>((r & 4095) - 2048) / 2048.0f;
  }
}
