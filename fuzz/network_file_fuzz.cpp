// Network file reader: any text gives status -1, 0 or 1 and a network every
// caller can use; a loaded network propagates, and what the writer makes of it
// loads back complete with the same structure and the reals as written: rounded to
// "%f", except small input coefficients, which keep their value, and infinities and
// NaNs, which keep their sign. Writing the reloaded network gives the same text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/number_scan.h"
#include "fuzz_support.h"
#include "net/network_file.h"
#include "net/propagate.h"

namespace {

// Link counts past this are the out-of-memory path, tested end to end instead:
// libFuzzer would report the allocation itself.
constexpr uint64_t linkBudget = uint64_t{1} << 14;

uint64_t linksAsked(const std::string& text) {
  TextCursor cursor = cursorOver(text);
  int32_t layers = 0;
  if (!scanInt(cursor, layers)) return 0;
  uint64_t total = 0;
  uint64_t previous = 0;
  for (int32_t i = 0; i < layers; ++i) {
    int32_t n = 0;
    if (!scanInt(cursor, n)) break;
    const uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 0;
    if (i > 0) {
      uint64_t rows = 0;
      if (__builtin_mul_overflow(count, previous + 1, &rows) || __builtin_add_overflow(total, rows, &total)) {
        return UINT64_MAX;
      }
    }
    if (count > linkBudget) return UINT64_MAX;  // the input shifts and scales
    previous = count;
  }
  return total;
}

float roundedAsWritten(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return std::strtof(text, nullptr);
}

// Whether back is what reading the written form of value gives. An input shift or
// scale (coefficient) that is not 0, finite and below 0.0001f comes back exactly.
bool readsBackAsWritten(float value, float back, bool coefficient) {
  if (std::isnan(value)) return std::isnan(back) && std::signbit(back) == std::signbit(value);
  const bool small = value != 0.0f && std::isfinite(value) && std::fabs(value) < 0.0001f;
  if (coefficient && small) return std::memcmp(&value, &back, sizeof value) == 0;
  const float rounded = roundedAsWritten(value);
  return back == rounded && std::signbit(back) == std::signbit(rounded);
}

std::string written(const Network& network) {
  char* buffer = nullptr;
  size_t length = 0;
  std::FILE* stream = ::open_memstream(&buffer, &length);
  FUZZ_CHECK(stream != nullptr);
  const bool ok = writeNetwork(network, stream);
  std::fclose(stream);
  const std::string text(buffer, length);
  std::free(buffer);
  FUZZ_CHECK(ok);
  return text;
}

void checkUsable(const Network& network) {
  FUZZ_CHECK(network.layers.size() >= 2);
  FUZZ_CHECK(network.layers.front().neuronCount >= 1);
  FUZZ_CHECK(network.layers[1].neuronCount >= 1);
  FUZZ_CHECK(network.layers.back().neuronCount == 1);
  const size_t inputs = static_cast<size_t>(network.layers.front().neuronCount);
  FUZZ_CHECK(network.shifts.size() == inputs && network.scales.size() == inputs);
  size_t links = 0;
  for (size_t l = 1; l < network.layers.size(); ++l) {
    const Layer& layer = network.layers[l];
    FUZZ_CHECK(layer.weightOffset == links);
    FUZZ_CHECK(layer.inputs == network.layers[l - 1].neuronCount ||
               (layer.inputs == 0 && network.layers[l - 1].neuronCount < 0));
    const size_t neurons = static_cast<size_t>(neuronsOf(layer));
    links += neurons * (static_cast<size_t>(layer.inputs) + 1);
  }
  FUZZ_CHECK(network.weights.size() == links);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUpHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (linksAsked(text) > linkBudget) return 0;

  Network network;
  loadNetworkText(network, text);
  FUZZ_CHECK(network.status >= -1 && network.status <= 1);
  if (network.status < 0) return 0;
  checkUsable(network);

  std::vector<float> input(network.shifts.size(), 0.5f);
  std::vector<float> work(propagateWorkSize(network));
  float output = 0.0f;
  propagate(network, input.data(), &output, work.data());

  const std::string saved = written(network);
  Network again;
  loadNetworkText(again, saved);
  FUZZ_CHECK(again.status == 0);
  FUZZ_CHECK(again.layers.size() == network.layers.size());
  for (size_t l = 0; l < network.layers.size(); ++l) {
    FUZZ_CHECK(again.layers[l].neuronCount == network.layers[l].neuronCount);
  }
  FUZZ_CHECK(again.layers[0].activation == network.layers[0].activation);
  FUZZ_CHECK(again.layers[1].activation == network.layers[1].activation);
  FUZZ_CHECK(again.weights.size() == network.weights.size());
  for (size_t i = 0; i < network.shifts.size(); ++i) {
    FUZZ_CHECK(readsBackAsWritten(network.shifts[i], again.shifts[i], true));
    FUZZ_CHECK(readsBackAsWritten(network.scales[i], again.scales[i], true));
  }
  for (size_t i = 0; i < network.weights.size(); ++i) {
    FUZZ_CHECK(readsBackAsWritten(network.weights[i], again.weights[i], false));
  }
  FUZZ_CHECK(written(again) == saved);
  return 0;
}
