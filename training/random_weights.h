#pragma once
// The weights of a network file that holds none, drawn for a training run.
#include <cstdint>

#include "net/network.h"
#include "platform/random.h"

// Draws every weight outside the input layer from generator, one draw each, as
// ((r & 4095) - 2048) / 2048; shifts and scales stay. Nothing fails.
void randomizeWeights(Network& network, Random& generator);
