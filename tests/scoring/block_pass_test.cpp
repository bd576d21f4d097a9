// The block forward pass and block scoring against the plain path, bit for bit,
// on random networks and data sets, for every kernel level this CPU runs.
#include "scoring/block_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "net/fitness.h"
#include "net/propagate.h"
#include "support/builders.h"
#include "support/float_bits.h"
#include "support/kernels.h"

namespace {

// A value of the kinds that make float sums differ when reordered or fused:
// ordinary, large, tiny, subnormal, negative, signed zero.
float awkwardValue(std::mt19937& rng, float scale) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Cases 0 to 4 come up about one draw in ten each, so about half of the values are ordinary ones
  // within scale.
  switch (rng() % 10) {
    case 0: return unit(rng) * 1e6f;
    case 1: return unit(rng) * 1e-6f;
    // The mask keeps the sign and the 23 mantissa bits and clears the exponent: 0x80000001 is the
    // smallest negative subnormal, and a mantissa of zero gives a signed zero.
    case 2: return fromBits(rng() & 0x807fffffu);  // subnormal of either sign
    case 3: return -0.0f;
    case 4: return unit(rng) * 40.0f;
    default: return unit(rng) * scale;
  }
}

// A data value: mostly ordinary, sometimes infinite or NaN with a payload.
float dataValue(std::mt19937& rng, bool specials) {
  // Without specials the && stops before the draw, so the flag also changes which numbers the rest
  // of the trial gets from the same seed.
  if (specials && rng() % 50 == 0) {
    switch (rng() % 3) {
      case 0: return std::numeric_limits<float>::infinity();
      case 1: return -std::numeric_limits<float>::infinity();
      // 0x7fc00000 sets the whole exponent and the quiet bit, the other masks a random 22-bit
      // payload and sign. A quiet NaN passes through arithmetic with its payload intact, so the
      // bits can still be compared at the output.
      default: return fromBits(0x7fc00000u | (rng() & 0x3fffffu) | (rng() & 0x80000000u));
    }
  }
  return awkwardValue(rng, 3.0f);
}

// Takes the layer sizes with the input count first and draws one shift and one scale per input.
// The weights that networkOf set up are then all overwritten.
Network randomNetwork(std::mt19937& rng, const std::vector<int32_t>& sizes) {
  std::vector<float> shifts, scales;
  for (int32_t i = 0; i < sizes[0]; ++i) {
    shifts.push_back(awkwardValue(rng, 2.0f));
    scales.push_back(awkwardValue(rng, 2.0f));
  }
  const int32_t codes[] = {0, 1, 1, 2, -1};
  Network network = networkOf(sizes, codes[rng() % 5], 1, shifts, scales);
  // Each layer draws its own code, so one network can mix activations; 1 stands twice in the table
  // and comes up in about two draws of five.
  for (Layer& layer : network.layers) layer.activation = codes[rng() % 5];
  for (float& w : network.weights) w = awkwardValue(rng, 1.0f);
  return network;
}

// A set with empty slots, label-0 and other labels, in random order.
using RandomSet = OwnedSet;

void fillSet(RandomSet& r, std::mt19937& rng, size_t count, int32_t length, bool specials) {
  for (size_t i = 0; i < count; ++i) {
    // Of the twenty kinds, 0 leaves a slot empty, 1 gives label 0, 2 gives label 3 and the other
    // seventeen give label 1 or 2. A small set can therefore end up with a single label or no
    // Sample at all.
    const uint32_t kind = rng() % 20;
    if (kind == 0) {
      addEmptySlot(r);  // moved to another set
      continue;
    }
    std::vector<float> values;
    for (int32_t k = 0; k < length; ++k) values.push_back(dataValue(rng, specials));
    addSample(r, std::move(values), kind == 1 ? 0 : kind == 2 ? 3 : static_cast<int32_t>(1 + rng() % 2));
  }
}

// Comparing floats directly would accept -0.0 for 0.0 and reject two identical NaNs; comparing
// their bits does neither.
void expectSameBits(float a, float b, const char* what) {
  EXPECT_EQ(bitsOf(a), bitsOf(b)) << what << ": " << a << " vs " << b;
}

// The checks are all EXPECT, so one differing field does not hide the others, and each float is
// reported by its name.
void expectSameResult(const EvaluationResult& a, const EvaluationResult& b) {
  expectSameBits(a.fitness, b.fitness, "fitness");
  expectSameBits(a.meanOutput1, b.meanOutput1, "meanOutput1");
  expectSameBits(a.meanOutput2, b.meanOutput2, "meanOutput2");
  expectSameBits(a.statistics.sensitivity, b.statistics.sensitivity, "sensitivity");
  expectSameBits(a.statistics.specificity, b.statistics.specificity, "specificity");
  expectSameBits(a.statistics.positivePredictive, b.statistics.positivePredictive, "positivePredictive");
  expectSameBits(a.statistics.negativePredictive, b.statistics.negativePredictive, "negativePredictive");
  expectSameBits(a.statistics.accuracy, b.statistics.accuracy, "accuracy");
  EXPECT_EQ(a.counts.TP, b.counts.TP);
  EXPECT_EQ(a.counts.TN, b.counts.TN);
  EXPECT_EQ(a.counts.FN, b.counts.FN);
  EXPECT_EQ(a.counts.FP, b.counts.FP);
}

// Every kernel's block pass gives each Sample's plain output, bit for bit.
void expectBlockPassIsPlain(const Network& network, const RandomSet& data) {
  std::vector<float> work(propagateWorkSize(network));
  InputBlock inputs;
  // The inputs are built once and shared, so a difference between two kernels here comes from the
  // pass itself and not from the input layer.
  buildInputBlock(inputs, network, data.set, fastestKernels(), nullptr);
  const BatchShape shape = batchShapeOf(network);
  for (const BatchKernels* k : availableKernels()) {
    BlockScratch scratch;
    prepareScratch(scratch, shape, inputs.inputs);
    FloatBuffer outputs(inputs.blocks * blockSamples);
    propagateInputBlock(*k, shape, network.weights.data(), inputs, scratch, outputs.data());
    // Outputs are packed without gaps for empty slots, so s advances on present Samples only: with
    // entries A, null, B the output of B is outputs[1].
    size_t s = 0;
    for (const Sample* sample : data.set.entries) {
      if (sample == nullptr) continue;
      float y = 0.0f;
      propagate(network, sample->data, &y, work.data());
      EXPECT_EQ(bitsOf(outputs[s]), bitsOf(y)) << k->name << " sample " << s;
      ++s;
    }
  }
}

}  // namespace

TEST(BlockPass, MatchesThePlainPathOnRandomNetworksAndSets) {
  // The fixed seed makes a failing trial repeatable. All trials share this one generator, so an
  // added or removed draw changes every network and set after it.
  std::mt19937 rng(20261222);
  const std::vector<const BatchKernels*> kernels = availableKernels();
  for (int trial = 0; trial < 60; ++trial) {
    // 2 to 5 layers; hidden layers of 0 to 13 neurons; one output neuron.
    std::vector<int32_t> sizes{static_cast<int32_t>(1 + rng() % 40)};
    const int hidden = static_cast<int>(rng() % 4);
    // The first hidden layer gets 1 to 14 neurons and later ones 0 to 13, so an empty layer occurs
    // only behind one that has neurons.
    for (int h = 0; h < hidden; ++h) sizes.push_back(static_cast<int32_t>((h == 0 ? 1 : 0) + rng() % 14));
    sizes.push_back(1);
    const Network network = randomNetwork(rng, sizes);
    RandomSet data;
    const int32_t extra = static_cast<int32_t>(rng() % 3);  // longer vectors: extra values ignored
    // Every third trial, from trial 0 on, mixes infinities and NaNs into the data; the others stay
    // finite.
    fillSet(data, rng, 1 + rng() % 150, sizes[0] + extra, trial % 3 == 0);

    std::vector<float> work(propagateWorkSize(network));
    std::vector<float> plainOutputs;
    for (const Sample* sample : data.set.entries) {
      if (sample == nullptr) continue;
      float y = 0.0f;
      propagate(network, sample->data, &y, work.data());
      plainOutputs.push_back(y);
    }

    WorkerPool pool(3);
    for (const BatchKernels* k : kernels) {
      SCOPED_TRACE(::testing::Message() << k->name << " trial " << trial);
      // The input layer's sigmoid runs on the kernel too, on one thread or several.
      InputBlock inputs;
      buildInputBlock(inputs, network, data.set, *k, trial % 2 ? &pool : nullptr);
      ASSERT_TRUE(inputBlockMatches(inputs, network, data.set));
      // This must hold before the comparison below, which indexes outputs by the number of plain
      // results.
      ASSERT_EQ(inputs.samples, plainOutputs.size());
      BlockScratch scratch;
      FloatBuffer outputs(inputs.blocks * blockSamples);
      const BatchShape shape = batchShapeOf(network);
      prepareScratch(scratch, shape, inputs.inputs);
      propagateInputBlock(*k, shape, network.weights.data(), inputs, scratch, outputs.data());
      for (size_t s = 0; s < plainOutputs.size(); ++s) {
        // ASSERT ends the whole test at the first wrong Sample; the trace above names the kernel
        // and the trial.
        ASSERT_EQ(bitsOf(outputs[s]), bitsOf(plainOutputs[s])) << "sample " << s;
      }
      // Sets that drew fewer than two labels check the forward pass only; the loop goes on to the
      // next kernel without scoring them.
      if (data.set.labels.size() < 2) continue;
      for (int32_t validationType = -1; validationType <= 9; ++validationType) {
        const float TH = trial % 2 ? 0.5f : 0.3f;
        // Both results are new for each type, so a field that one path left unwritten cannot pass
        // on a value from the type before.
        EvaluationResult plain, fast;
        evaluateNetwork(network, data.set, TH, validationType, work.data(), plain);
        evaluateNetworkBatch(*k, network, inputs, data.set, TH, validationType, scratch, outputs.data(), fast);
        expectSameResult(plain, fast);
      }
    }
  }
}

TEST(BlockPass, NoHiddenLayerAndEmptyHiddenLayer) {
  std::mt19937 rng(7);
  // In {2, 3, 0, 1} the output neuron has no inputs: its sum is the bias alone, and nothing from
  // the three neurons reaches it.
  for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{3, 1}, std::vector<int32_t>{2, 3, 0, 1}}) {
    const Network network = randomNetwork(rng, sizes);
    RandomSet data;
    fillSet(data, rng, 40, sizes[0], false);
    expectBlockPassIsPlain(network, data);
  }
}

// A last hidden layer wider than fusedRows runs in groups added into the output's
// sums as they come: whole groups and a short last one, after another hidden
// layer or straight from the inputs, on a last block the Samples fill only in
// part (its other lanes are never activated), with infinities, NaN and -0.0 weights.
TEST(BlockPass, WideLastHiddenLayerInGroups) {
  std::mt19937 rng(17);
  for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{3, 2 * fusedRows + 88, 1},
                                            std::vector<int32_t>{4, 5, fusedRows + 1, 1}}) {
    for (bool negativeZeros : {false, true}) {
      Network network = randomNetwork(rng, sizes);
      if (negativeZeros) {
        for (float& w : network.weights) w = rng() % 2 ? -0.0f : w;
      }
      RandomSet data;
      fillSet(data, rng, 45, sizes[0], true);
      expectBlockPassIsPlain(network, data);
    }
  }
}

TEST(InputBlock, NoLongerMatchesAfterTheCoefficientsOrSlotsChange) {
  std::mt19937 rng(11);
  Network network = randomNetwork(rng, {4, 2, 1});
  RandomSet data;
  fillSet(data, rng, 30, 4, false);
  InputBlock inputs;
  buildInputBlock(inputs, network, data.set, fastestKernels(), nullptr);
  EXPECT_TRUE(inputBlockMatches(inputs, network, data.set));
  // Adding 1 changes the shift whatever kind was drawn, since floats just below 1e6 are still only
  // 1/16 apart.
  network.shifts[2] = network.shifts[2] + 1.0f;
  EXPECT_FALSE(inputBlockMatches(inputs, network, data.set));
  // The rebuild takes in the new shift, so that the last check can fail to match only because of
  // the slot.
  buildInputBlock(inputs, network, data.set, fastestKernels(), nullptr);
  // The last slot has to hold a Sample for this to be a change; keep that in mind when altering
  // the seed or the count.
  data.set.entries.back() = nullptr;
  EXPECT_FALSE(inputBlockMatches(inputs, network, data.set));
}

TEST(BlockPass, SumsStartFromPositiveZero) {
  // A bias of -0.0 with nothing else to add gives +0.0, as 0.0f + -0.0f does.
  std::mt19937 rng(3);
  Network network = randomNetwork(rng, {2, 3, 0, 1});
  // With raw sums the sign of zero reaches the output; a sigmoid would turn both zeros into 0.5.
  for (Layer& layer : network.layers) layer.activation = 0;
  for (float& w : network.weights) w = -0.0f;
  RandomSet data;
  fillSet(data, rng, 10, 2, false);
  InputBlock inputs;
  buildInputBlock(inputs, network, data.set, fastestKernels(), nullptr);
  const BatchShape shape = batchShapeOf(network);
  for (const BatchKernels* k : availableKernels()) {
    BlockScratch scratch;
    prepareScratch(scratch, shape, inputs.inputs);
    FloatBuffer outputs(inputs.blocks * blockSamples);
    propagateInputBlock(*k, shape, network.weights.data(), inputs, scratch, outputs.data());
    // Bits of 0 mean +0.0 exactly; a float comparison would let -0.0 through.
    for (size_t s = 0; s < inputs.samples; ++s) EXPECT_EQ(bitsOf(outputs[s]), 0u) << k->name;
  }
}

TEST(BlockPass, NaNWeightsTimesNaNInputsKeepThePlainPayloads) {
  // When a weight and its input are both NaN, x86 keeps the first operand's
  // payload: the plain pass multiplies weight * value, so the kernels must too.
  // Raw sums (no sigmoid) carry the payload to the output.
  std::mt19937 rng(5);
  for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{9, 21, 1}, std::vector<int32_t>{17, 8, 5, 1}}) {
    Network network = randomNetwork(rng, sizes);
    for (Layer& layer : network.layers) layer.activation = 0;
    for (size_t i = 0; i < network.shifts.size(); ++i) {
      network.shifts[i] = 0.0f;
      network.scales[i] = 1.0f;
    }
    for (float& w : network.weights) {
      // Each NaN gets its own random payload, so the output bits tell which operand's was kept.
      if (rng() % 4 == 0) w = fromBits(0x7fc00000u | (rng() & 0x3fffffu) | (rng() & 0x80000000u));
    }
    RandomSet data;
    fillSet(data, rng, 70, sizes[0], false);
    for (auto& vector : data.values) {
      for (float& v : vector) {
        // With a quarter of the weights and a quarter of the values NaN, about one first-layer
        // product in sixteen has NaN on both sides. The values are replaced before the call below
        // builds its input block from them.
        if (rng() % 4 == 0) v = fromBits(0x7fc00000u | (rng() & 0x3fffffu) | (rng() & 0x80000000u));
      }
    }
    expectBlockPassIsPlain(network, data);
  }
}
