#pragma once
// The one check both modes make between a network and the data it is given.
#include <cstdint>

#include "net/network.h"
#include "platform/error.h"

// Compares the network's input layer with the data dimension. Error
// InputLayerWider (found: the inputs, wanted: the dimension) when the layer is wider (it
// would read past every vector); narrower is set when it is narrower (the extra
// values are not fed to the network, and the run goes on).
[[nodiscard]] MaybeError checkInputWidth(const Network& network, int32_t dimension, bool& narrower);
