// The tally kernels, several output rows side by side, against tallyOutputs
// row by row: the same sums bit for bit (NaN payloads and signs, signed zeros,
// infinities) and the same counts, for every kernel level this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "net/fitness.h"
#include "support/float_bits.h"
#include "support/kernels.h"

namespace {

// Outputs that probe every branch of the tally: ordinary values, values at and
// next to TH, both zeros, infinities and NaNs of both signs with payloads.
float awkwardOutput(std::mt19937& rng, float TH) {
  const float picks[] = {TH,
                         std::nextafter(TH, 2.0f),
                         std::nextafter(TH, -1.0f),
                         0.0f,
                         -0.0f,
                         1.0f,
                         INFINITY,
                         -INFINITY,
                         fromBits(0x7fc00001u),
                         fromBits(0xffc00123u),
                         fromBits(0x7f800abcu),  // signalling: any arithmetic quiets it
                         3.0e38f};
  std::uniform_int_distribution<int> kind(0, 39);
  const int k = kind(rng);
  if (k < static_cast<int>(std::size(picks))) return picks[k];
  return std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
}

}  // namespace

TEST(TallyLanes, EqualsTallyOutputsRowByRow) {
  std::mt19937 rng(21);
  for (const BatchKernels* kernels : availableKernels()) {
    for (size_t samples : {size_t{0}, size_t{1}, size_t{31}, size_t{200}}) {
      for (size_t rows = 1; rows <= kernels->tallyLanes; rows += std::max<size_t>(1, kernels->tallyLanes / 4)) {
        SCOPED_TRACE(::testing::Message() << kernels->name << ", " << samples << " Samples, " << rows << " rows");
        const float TH = 0.5f;
        const size_t stride = samples + 3;  // rows lie apart, as a wave's padded rows do
        std::vector<int32_t> labels(samples);
        for (int32_t& label : labels) label = std::uniform_int_distribution<int32_t>(0, 3)(rng);
        std::vector<float> outputs(rows * stride + 1);
        for (float& y : outputs) y = awkwardOutput(rng, TH);
        // A running tally goes on from where it stood, NaN and -0.0 sums included.
        const float starts[] = {0.0f, 1.5f, fromBits(0x7fc0beefu)};
        LaneTallies lanes;
        std::vector<ScoreTally> expected(rows);
        for (size_t j = 0; j < rows; ++j) {
          expected[j].sumSq = lanes.sumSq[j] = starts[j % 3];
          expected[j].sum1 = lanes.sum1[j] = starts[(j + 1) % 3];
          expected[j].sum2 = lanes.sum2[j] = starts[(j + 2) % 3];
          tallyOutputs(expected[j], labels.data(), outputs.data() + j * stride, samples, TH);
        }
        int32_t offsets[tallyLanesMost];
        for (size_t j = 0; j < tallyLanesMost; ++j) offsets[j] = static_cast<int32_t>(std::min(j, rows - 1) * stride);
        kernels->tally(labels.data(), outputs.data(), offsets, samples, TH, lanes);
        for (size_t j = 0; j < rows; ++j) {
          EXPECT_EQ(bitsOf(lanes.sumSq[j]), bitsOf(expected[j].sumSq)) << "row " << j;
          EXPECT_EQ(bitsOf(lanes.sum1[j]), bitsOf(expected[j].sum1)) << "row " << j;
          EXPECT_EQ(bitsOf(lanes.sum2[j]), bitsOf(expected[j].sum2)) << "row " << j;
          EXPECT_EQ(lanes.called1[0][j], expected[j].counts.TP) << "row " << j;
          EXPECT_EQ(lanes.seen[0] - lanes.called1[0][j], expected[j].counts.FN) << "row " << j;
          EXPECT_EQ(lanes.called1[1][j], expected[j].counts.FP) << "row " << j;
          EXPECT_EQ(lanes.seen[1] - lanes.called1[1][j], expected[j].counts.TN) << "row " << j;
        }
      }
    }
  }
}
