#pragma once
// The classifier: an ordered list of fully connected layers. Layer 0 is the
// input layer, the last layer the output layer (exactly one neuron).
//
// Storage is flat: the Network owns one contiguous block of weights for every
// link outside the input layer, in link order (layer 1 ... L-1, neuron by
// neuron, the bias link's weight first, then one weight per neuron of the
// previous layer). The input links are two arrays, shifts and scales.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Activation codes as the file stores them: 1 is the logistic sigmoid, every
// other code the identity (kept as read, so that a saved file keeps it).
enum Activation : int32_t {
  activationIdentity = 0,
  activationSigmoid = 1,
};
inline bool isSigmoid(int32_t activation) { return activation == activationSigmoid; }

// The outcome of reading a network file.
enum NetworkStatus : int32_t {
  networkFailed = -1,        // not loaded, or the file cannot be used
  networkComplete = 0,       // read with all its weights
  networkRandomWeights = 1,  // read without weights: they are to be drawn at random
};

struct Layer {
  std::string name;         // "input layer", "hidden layer %d" or "output layer"
  int32_t neuronCount = 0;  // as given at construction (see neuronsOf)
  int32_t activation = 0;   // Activation code of every neuron of the layer
  int32_t inputs = 0;       // links per neuron from the previous layer (0 for the input layer)
  size_t weightOffset = 0;  // first weight of this layer's rows in Network::weights (layers >= 1)
};

struct Network {
  NetworkStatus status = networkFailed;
  std::vector<Layer> layers;   // the input layer first
  std::vector<float> shifts;   // input link i: added to component i before scaling
  std::vector<float> scales;   // input link i: the scale factor (the input link's weight)
  std::vector<float> weights;  // every link outside the input layer, in link order
};

// Returns the neurons a layer has: its count, or 0 for a count below 1.
inline int32_t neuronsOf(const Layer& layer) { return layer.neuronCount > 0 ? layer.neuronCount : 0; }
// Returns the number of input neurons (the network has at least one layer).
inline int32_t inputsOf(const Network& network) { return neuronsOf(network.layers.front()); }

// Returns a Layer of n neurons (none when n <= 0; neuronCount keeps n), activation 0.
Layer makeLayer(int32_t n);

// Returns the bytes connectLayers allocates for these layers (shifts, scales and weights);
// throws std::bad_alloc when the count does not fit in 64 bits.
uint64_t networkBytes(const std::vector<Layer>& layers);

// Names the layers and creates every link of a Network whose layers are filled: input neuron i gets shifts[i] and
// scales[i] (0 and 1 for a null shifts or scales) and inputActivation; every other neuron otherActivation; every
// weight outside the input layer 0.0. Throws std::bad_alloc, before allocating, when networkBytes exceed what the
// process can get (requireMemory).
void connectLayers(Network& network, const float* shifts, const float* scales, int32_t inputActivation,
                   int32_t otherActivation);

// Returns the layer at index, or nullptr when index < 0 or index >= the layer count.
const Layer* getLayer(const Network& network, int32_t index);

// Returns the weight row of neuron j of layer l >= 1: inputs + 1 floats, bias first.
inline float* neuronWeights(Network& network, int32_t l, int32_t j) {
  const Layer& layer = network.layers[static_cast<size_t>(l)];
  return network.weights.data() + layer.weightOffset + static_cast<size_t>(j) * static_cast<size_t>(layer.inputs + 1);
}
inline const float* neuronWeights(const Network& network, int32_t l, int32_t j) {
  const Layer& layer = network.layers[static_cast<size_t>(l)];
  return network.weights.data() + layer.weightOffset + static_cast<size_t>(j) * static_cast<size_t>(layer.inputs + 1);
}
