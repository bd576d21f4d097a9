#pragma once
// The network file: layer sizes, activation codes, input shifts and scales, and
// every weight, as whitespace-separated tokens. Each reader has a text form and
// a path form. Reals are decimals or the words "%f" writes for infinities and
// NaNs ("inf", "-inf", "nan", "-nan"), so every file the writer makes reads back.
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/network.h"
#include "platform/atomic_file.h"
#include "platform/error.h"

// Fills a new, empty network from the file's text; the outcome is network.status:
// -1 unusable (also for files breaking the limits: fewer than 2 layers, an input
// layer or layer 1 without neurons, an output layer of other than 1 neuron, a
// negative size; and for files holding some weights but not all), 0 complete,
// 1 no weight at all (every weight 0: the caller draws them: training/random_weights.h).
void loadNetworkText(Network& network, const std::string& text);
// Returns the network of the file at path, complete or without weights (status 0
// or 1). Error NetworkNotLoaded (path; errnoValue when the file cannot be read,
// 0 for a text that is no usable network).
[[nodiscard]] Result<Network> readNetworkFile(const std::string& path);

// Writes the network in the file layout and flushes the stream. Reals are written
// with "%f", except input shifts and scales that are not 0, finite and below
// 0.0001f in magnitude, written with "%.8e" so that they keep their value.
// Returns false on any write error, or without writing when the network has
// fewer than 2 layers.
bool writeNetwork(const Network& network, std::FILE* stream);
// Replaces the file at path with the network's file atomically (replaceFile,
// platform/atomic_file.h). Returns false, leaving any old file intact, when the
// target may not be written or any step fails.
bool saveNetwork(const Network& network, const std::string& path, const ReplaceOptions& options);
// The same with the default options but durable.
bool saveNetwork(const Network& network, const std::string& path, bool durable = true);
