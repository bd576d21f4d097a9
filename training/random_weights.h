#pragma once
// The weights of a network file that holds none, drawn for a training run.
#include <cstdint>

#include "net/network.h"
#include "platform/random.h"

// Reseeds random with seed and draws every weight outside the input layer as
// ((r & 4095) - 2048) / 2048; shifts and scales stay. Nothing fails.
void randomizeWeights(Network& network, Random& random, uint32_t seed);
