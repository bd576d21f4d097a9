#include "net/network_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "data/number_scan.h"
#include "data/text_file.h"

namespace {

// The sizes every caller relies on: an input layer and a layer 1 with neurons,
// exactly one output neuron, no negative size.
bool withinLimits(const Network& network) {
  const std::vector<Layer>& layers = network.layers;
  if (layers.size() < 2) return false;
  for (const Layer& layer : layers) {
    if (layer.neuronCount < 0) return false;
  }
  return layers[0].neuronCount >= 1 && layers[1].neuronCount >= 1 && layers.back().neuronCount == 1;
}

// Writes one input shift or scale followed by after. "%f" would turn a coefficient
// below 0.0001 into a few digits or none (a z-score scale of 1e-7 into 0): those get
// nine significant digits, which read back as the same float; the rest keep "%f".
// The bound is the float 0.0001f, which "%f" writes as 0.000100 and reads back whole:
// no value "%f" wrote reads back below it, so a file saved again keeps its bytes.
bool writeCoefficient(std::FILE* stream, float value, char after) {
  const bool small = value != 0.0f && std::isfinite(value) && std::fabs(value) < 0.0001f;
  return std::fprintf(stream, small ? "%.8e%c" : "%f%c", static_cast<double>(value), after) >= 0;
}

}  // namespace

void loadNetworkText(Network& network, const std::string& text) {
  network = Network{};
  TextCursor cursor = cursorOver(text);

  int32_t layerCount = 0;
  if (!scanInt(cursor, layerCount)) return;
  for (int32_t i = 0; i < layerCount; ++i) {
    int32_t n = 0;
    if (!scanInt(cursor, n)) return;  // the layers read so far stay
    network.layers.push_back(makeLayer(n));
  }
  if (!withinLimits(network)) return;

  // A first code without a second is dropped; the cursor stays after it.
  int32_t inputActivation = 0;
  int32_t otherActivation = 1;
  if (!scanInt(cursor, inputActivation) || !scanInt(cursor, otherActivation)) {
    inputActivation = 0;
    otherActivation = 1;
  }

  // The coefficients are read into the network's own arrays: nothing is
  // allocated beyond what the network holds, and that is checked first.
  connectLayers(network, nullptr, nullptr, inputActivation, otherActivation);
  const size_t inputs = network.shifts.size();
  for (size_t i = 0; i < inputs; ++i) {
    float x = 0.0f;
    float y = 0.0f;
    if (!scanFloatOrNonFinite(cursor, x) || !scanFloatOrNonFinite(cursor, y)) break;
    network.shifts[i] = x;
    network.scales[i] = y;
  }

  size_t read = 0;
  while (read < network.weights.size() && scanFloatOrNonFinite(cursor, network.weights[read])) {
    ++read;
  }
  if (read == network.weights.size()) {
    network.status = networkComplete;
  } else if (read == 0) {
    // A file that stops after the sizes or the coefficients asks for random
    // weights; the caller draws them (only training takes such a network).
    network.status = networkRandomWeights;
  } else {
    // Some weights but not all: a damaged file, never to be replaced by a random network.
    network = Network{};
  }
}

Result<Network> readNetworkFile(const std::string& path) {
  const Result<std::string> text = readTextFile(path);
  if (!text) return asKind(ErrorKind::NetworkNotLoaded, text.error());
  Network network;
  loadNetworkText(network, *text);
  if (network.status == networkFailed) return errorAbout(ErrorKind::NetworkNotLoaded, path);
  return network;
}

bool writeNetwork(const Network& network, std::FILE* stream) {
  const std::vector<Layer>& layers = network.layers;
  if (layers.size() < 2) return false;  // the layout needs the codes of layers 0 and 1

  bool ok = std::fprintf(stream, "%d\n", static_cast<int32_t>(layers.size())) >= 0;
  for (const Layer& layer : layers) ok = std::fprintf(stream, "%d ", layer.neuronCount) >= 0 && ok;
  ok = std::fputs("\n\n", stream) >= 0 && ok;
  ok = std::fprintf(stream, "%d\n%d\n\n", layers[0].activation, layers[1].activation) >= 0 && ok;
  for (size_t i = 0; i < network.shifts.size() && i < network.scales.size(); ++i) {
    ok = writeCoefficient(stream, network.shifts[i], ' ') && ok;
    ok = writeCoefficient(stream, network.scales[i], '\n') && ok;
  }
  ok = std::fputs("\n", stream) >= 0 && ok;
  for (size_t l = 1; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    const size_t count = static_cast<size_t>(neuronsOf(layer)) * static_cast<size_t>(layer.inputs + 1);
    const float* weights = network.weights.data() + layer.weightOffset;
    for (size_t k = 0; k < count; ++k) {
      ok = std::fprintf(stream, "%f\n", static_cast<double>(weights[k])) >= 0 && ok;
    }
    ok = std::fputs("\n", stream) >= 0 && ok;
  }
  // Buffered text reaches the file only here, and so do most write errors.
  ok = std::fflush(stream) == 0 && ok;
  return ok && !std::ferror(stream);
}

bool saveNetwork(const Network& network, const std::string& path, bool durable) {
  return saveNetwork(network, path, ReplaceOptions{durable, true});
}

bool saveNetwork(const Network& network, const std::string& path, const ReplaceOptions& options) {
  const FileWriter write = [&](std::FILE* stream) { return writeNetwork(network, stream); };
  return replaceFile(path, write, options);
}
