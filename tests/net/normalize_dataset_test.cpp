#include "net/normalize_dataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/normalization.h"
#include "support/builders.h"

namespace {

// A network of inputs input neurons (shift 0, scale 1.5 as if read from a file) and one output.
Network inputNetwork(int32_t inputs) {
  return networkOf({inputs, 1}, 0, 1, {}, std::vector<float>(static_cast<size_t>(inputs), 1.5f));
}

// Samples made from rows of values, each row one vector; a nullptr slot after each
// sample when withGaps, as partitioning leaves them.
struct Fixture {
  OwnedSet owned;
  DataSet& set = owned.set;

  Fixture(const std::vector<std::vector<float>>& rows, bool withGaps) {
    if (withGaps) addEmptySlot(owned);
    for (const std::vector<float>& row : rows) {
      addSample(owned, row, 1);
      if (withGaps) addEmptySlot(owned);
    }
  }
};

}  // namespace

struct MethodCase {
  int32_t method;
  float shift0, scale0;  // component 0: values 2, 4, 6
  float shift1, scale1;  // component 1: constant 7
  int32_t activation;
};

class NormalizeMethods : public testing::TestWithParam<MethodCase> {};

TEST_P(NormalizeMethods, ShiftScaleAndActivation) {
  const MethodCase& c = GetParam();
  for (bool withGaps : {false, true}) {
    Fixture f({{2.0f, 7.0f}, {4.0f, 7.0f}, {6.0f, 7.0f}}, withGaps);
    Network network = inputNetwork(2);
    network.layers[0].activation = 1 - c.activation;
    normalizeDataSet(f.set, 2, c.method, network);
    EXPECT_EQ(network.shifts[0], c.shift0);
    EXPECT_EQ(network.scales[0], c.scale0);
    EXPECT_EQ(network.shifts[1], c.shift1);
    EXPECT_EQ(network.scales[1], c.scale1);  // constant component: scale kept
    EXPECT_EQ(network.layers[0].activation, c.activation);
    EXPECT_EQ(f.owned.values[2][0], 6.0f);  // sample values untouched
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, NormalizeMethods,
                         testing::Values(MethodCase{normalizationMinMax, -2.0f, 0.25f, -7.0f, 1.5f, 0},
                                         MethodCase{normalizationZScore, -2.0f, 0.5f, -7.0f, 1.5f, 0},
                                         MethodCase{normalizationSigmoidal, -2.0f, 0.5f, -7.0f, 1.5f, 1},
                                         MethodCase{normalizationRange, -2.0f, 0.5f, -7.0f, 1.5f, 0},
                                         MethodCase{9, -2.0f, 0.5f, -7.0f, 1.5f, 0}));

TEST(NormalizeDataSet, StandardDeviationInFloatOrder) {
  // Values whose mean and sum of squares round in float32.
  Fixture f({{0.1f}, {0.7f}, {0.35f}, {1.3f}}, false);
  Network network = inputNetwork(1);
  normalizeDataSet(f.set, 1, normalizationZScore, network);
  float sum = 0.0f;
  for (const auto& row : f.owned.values) sum = sum + row[0];
  const float mean = sum / 4.0f;
  float ss = 0.0f;
  for (const auto& row : f.owned.values) {
    const float d = row[0] - mean;
    ss = ss + d * d;
  }
  const float variance = ss / 3.0f;
  const float sd = sqrtf(variance);
  EXPECT_EQ(network.scales[0], 1.0f / sd);
  EXPECT_EQ(network.shifts[0], -0.1f);
}

TEST(NormalizeDataSet, OneSampleKeepsScalesInsteadOfNaN) {
  Fixture f({{3.0f, -1.0f}}, true);
  for (int32_t method : {1, 2, 3, 5}) {
    Network network = inputNetwork(2);
    normalizeDataSet(f.set, 2, method, network);
    EXPECT_EQ(network.shifts[0], -3.0f);
    EXPECT_EQ(network.shifts[1], 1.0f);
    EXPECT_EQ(network.scales[0], 1.5f) << method;
    EXPECT_EQ(network.scales[1], 1.5f) << method;
  }
}

TEST(NormalizeDataSet, OnlyInputNeuronsGetCoefficients) {
  // vector_length 3, input layer of 2: the third component is not used.
  Fixture f({{1.0f, 2.0f, 50.0f}, {3.0f, 6.0f, 90.0f}}, false);
  Network network = inputNetwork(2);
  normalizeDataSet(f.set, 3, normalizationMinMax, network);
  EXPECT_EQ(network.shifts, (std::vector<float>{-1.0f, -2.0f}));
  EXPECT_EQ(network.scales, (std::vector<float>{0.5f, 0.25f}));
}

TEST(NormalizeDataSet, NaNNeverBecomesABound) {
  Fixture f({{2.0f}, {std::nanf("")}, {6.0f}}, false);
  Network network = inputNetwork(1);
  normalizeDataSet(f.set, 1, normalizationMinMax, network);
  EXPECT_EQ(network.shifts[0], -2.0f);
  EXPECT_EQ(network.scales[0], 0.25f);
}

TEST(NormalizeDataSet, EmptySetChangesNothing) {
  DataSet set;
  set.entries = {nullptr, nullptr};
  Network network = inputNetwork(1);
  normalizeDataSet(set, 1, normalizationSigmoidal, network);
  EXPECT_EQ(network.shifts[0], 0.0f);
  EXPECT_EQ(network.scales[0], 1.5f);
  EXPECT_EQ(network.layers[0].activation, 0);
}

// Finite values whose float sums overflow: the standard deviation is that of the
// data (summed in double), never a scale of 0 that would make every input the
// same. Each row: the component's values, the scale expected.
TEST(NormalizeDataSet, FloatSumsThatOverflowGiveTheScaleOfTheData) {
  const float big = std::ldexp(1.0f, 65);    // squares of 2^130: beyond the largest float
  const float huge = std::ldexp(1.0f, 127);  // 2^127 + 2^127 is already beyond it
  struct Case {
    std::vector<float> values;
    float scale;
  } cases[] = {
      {{-big, 0.0f, big}, std::ldexp(1.0f, -65)},  // mean 0, sd 2^65
      {{1e19f, 5e19f, 3e19f}, static_cast<float>(1.0 / 2e19)},
      // sd 2^128 / sqrt(3): beyond the largest float too, its inverse is not.
      {{huge, huge, -huge, -huge}, static_cast<float>(std::sqrt(3.0) / std::ldexp(1.0, 128))},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> rows;
    for (float value : c.values) rows.push_back({value});
    for (int32_t method : {2, 3, 5, 9}) {
      SCOPED_TRACE(std::to_string(c.values[0]) + ", method " + std::to_string(method));
      Fixture f(rows, true);
      Network network = inputNetwork(1);
      normalizeDataSet(f.set, 1, method, network);
      EXPECT_EQ(network.shifts[0], -*std::min_element(c.values.begin(), c.values.end()));
      EXPECT_GT(network.scales[0], 0.0f);
      EXPECT_EQ(network.scales[0], c.scale);
    }
  }
}

namespace {

// The processes of a job as threads: each call of a share's chain waits for the
// share before it, runs its step, posts, and takes the last share's values.
struct ChainRoom {
  std::mutex mutex;
  std::condition_variable posted;
  std::map<std::pair<int, int>, std::vector<float>> values;  // (call, share) -> what it handed on
};

SlotChain chainIn(ChainRoom& room, int share, int shares) {
  auto calls = std::make_shared<int>(0);
  return
      [&room, share, shares, calls](std::vector<float>& values, const std::function<void(std::vector<float>&)>& step) {
        const int call = (*calls)++;
        std::unique_lock<std::mutex> lock(room.mutex);
        auto has = [&](int from) { return room.values.count({call, from}) != 0; };
        if (share > 0) {
          room.posted.wait(lock, [&] { return has(share - 1); });
          values = room.values[{call, share - 1}];
        }
        lock.unlock();
        step(values);
        lock.lock();
        room.values[{call, share}] = values;
        room.posted.notify_all();
        room.posted.wait(lock, [&] { return has(shares - 1); });
        values = room.values[{call, shares - 1}];
      };
}

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// Each share holds only its own slots' values (the others' Samples have none, so
// reading one would crash): the coefficients equal one process's bit for bit for
// any number of shares, also more shares than slots.
TEST(NormalizeDataSetInShares, EqualsOneProcessBitForBit) {
  const float nan = std::nanf("");
  // Rows of mixed magnitudes, whose sums and sums of squares round otherwise in
  // any other grouping.
  std::vector<std::vector<float>> mixed;
  uint32_t state = 12345;
  for (int r = 0; r < 29; ++r) {
    std::vector<float> row;
    for (int d = 0; d < 3; ++d) {
      state = state * 1664525u + 1013904223u;
      row.push_back(static_cast<float>(state >> 8) / 16777216.0f * (d == 0 ? 1.0f : d == 1 ? 1000.0f : 1e6f));
    }
    mixed.push_back(row);
  }
  std::vector<std::vector<std::vector<float>>> sets = {
      // a sum that rounds otherwise when shares add their own first, signed zeros, a NaN first and in the middle
      {{1e8f, 0.0f, nan},
       {3.0f, -0.0f, 3.0f},
       {3.0f, 0.0f, nan},
       {3.0f, -0.0f, 1.0f},
       {3.0f, 0.0f, 2.0f},
       {3.0f, -0.0f, 7.0f},
       {3.0f, 0.0f, -4.0f}},
      {{-0.0f, 2.0f, 1.0f}, {0.0f, nan, 1.0f}, {7.0f, 5.0f, 1.0f}},
      {{4.0f, 4.0f, 4.0f}},
      // nearly constant values whose sum rounds by more than their spread: the mean
      // and so every deviation follow the order of the sum
      {{16777216.0f, 1.0f, 5.0f},
       {16777218.0f, 2.0f, 5.0f},
       {16777218.0f, 1.0f, 5.0f},
       {16777222.0f, 2.0f, 5.0f},
       {16777218.0f, 1.0f, 5.0f},
       {16777216.0f, 2.0f, 5.0f},
       {16777218.0f, 1.0f, 5.0f},
       {16777224.0f, 2.0f, 5.0f}},
  };
  sets.push_back(mixed);
  // finite values whose float sums overflow (their scale comes from double
  // sums), beside a component that does not and one holding an infinity
  const float big = std::ldexp(1.0f, 65);
  const float inf = std::numeric_limits<float>::infinity();
  sets.push_back({{-big, 1e19f, 1.0f}, {0.0f, 5e19f, inf}, {big, 3e19f, 2.0f}, {3.0f, 2e19f, 4.0f}});
  for (const auto& rows : sets) {
    for (bool withGaps : {false, true}) {
      Fixture f(rows, withGaps);
      for (int32_t method : {1, 2, 3, 5, 9}) {
        Network alone = inputNetwork(3);
        normalizeDataSet(f.set, 3, method, alone);
        for (int shares : {1, 2, 3, 4, 5, 16}) {
          ChainRoom room;
          std::vector<Network> networks(static_cast<size_t>(shares), inputNetwork(3));
          std::deque<Sample> blanks;
          std::vector<DataSet> views(static_cast<size_t>(shares), f.set);
          std::vector<std::thread> ranks;
          const size_t slots = f.set.entries.size();
          for (int k = 0; k < shares; ++k) {
            const size_t first = slots * static_cast<size_t>(k) / static_cast<size_t>(shares);
            const size_t end = slots * static_cast<size_t>(k + 1) / static_cast<size_t>(shares);
            DataSet& view = views[static_cast<size_t>(k)];
            for (size_t slot = 0; slot < slots; ++slot) {
              if (view.entries[slot] == nullptr || (slot >= first && slot < end)) continue;
              blanks.push_back(Sample{nullptr, 3, "", 1});
              view.entries[slot] = &blanks.back();
            }
            ranks.emplace_back([&, k, first, end] {
              normalizeDataSetInShares(views[static_cast<size_t>(k)], first, end, 3, method,
                                       networks[static_cast<size_t>(k)], chainIn(room, k, shares));
            });
          }
          for (std::thread& rank : ranks) rank.join();
          for (const Network& network : networks) {
            for (size_t i = 0; i < 3; ++i) {
              EXPECT_EQ(bitsOf(network.shifts[i]), bitsOf(alone.shifts[i])) << method << " " << shares << " " << i;
              EXPECT_EQ(bitsOf(network.scales[i]), bitsOf(alone.scales[i])) << method << " " << shares << " " << i;
            }
            EXPECT_EQ(network.layers[0].activation, alone.layers[0].activation);
          }
        }
      }
    }
  }
}

// Up to the overflow the float figures stay, bit for bit; data holding an
// infinity keeps the NaN scale its float figures give, as NaN data does.
TEST(NormalizeDataSet, FloatFiguresWhereTheyDoNotOverflow) {
  const float below = std::ldexp(1.0f, 63);  // squares of 2^126: their sum of 2^127 is a float
  Fixture f({{-below}, {below}, {below}}, false);
  Network network = inputNetwork(1);
  normalizeDataSet(f.set, 1, normalizationZScore, network);
  const float mean = (-below + below + below) / 3.0f;
  float ss = 0.0f;
  for (float x : {-below, below, below}) ss = ss + (x - mean) * (x - mean);
  EXPECT_EQ(network.scales[0], 1.0f / sqrtf(ss / 2.0f));

  Fixture infinite({{1.0f}, {std::numeric_limits<float>::infinity()}, {2.0f}}, false);
  Network other = inputNetwork(1);
  normalizeDataSet(infinite.set, 1, normalizationZScore, other);
  EXPECT_TRUE(std::isnan(other.scales[0]));
}

TEST(NormalizeDataSetInShares, EmptySetChangesNothingAndRunsNoChain) {
  DataSet set;
  set.entries = {nullptr, nullptr};
  Network network = inputNetwork(1);
  bool chained = false;
  normalizeDataSetInShares(
      set, 0, 2, 1, normalizationSigmoidal, network,
      [&](std::vector<float>&, const std::function<void(std::vector<float>&)>&) { chained = true; });
  EXPECT_FALSE(chained);
  EXPECT_EQ(network.scales[0], 1.5f);
  EXPECT_EQ(network.layers[0].activation, 0);
}
