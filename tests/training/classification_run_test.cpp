// Classification from rows in arrays gives, bit for bit, what the same values
// give as a list on disk with the network in a file: for every load-time
// normalization, over several threads, and with a network narrower than the rows.
#include "training/classification_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/network_file.h"
#include "support/builders.h"
#include "support/float_bits.h"
#include "support/scratch_dir.h"

namespace {

constexpr size_t rowCount = 700;  // more than one task of rows, so threads share them
constexpr int32_t rowLength = 5;

// Holds the same rows twice, in memory and as files, so both ways of classifying start from
// identical floats.
class ClassificationSources : public ScratchDir {
 public:
  void SetUp() override {
    // Creates the folder, so it has to come before any call of path or write.
    ScratchDir::SetUp();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.5f, 2.0f);
    for (size_t i = 0; i < rowCount * rowLength; ++i) values.push_back(noise(rng));
    std::ofstream data(path("rows.f32"), std::ios::binary);
    data.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    data.close();
    // The header gives the shape of the raw floats beside it, here "700 5".
    write("rows.hea", std::to_string(rowCount) + " " + std::to_string(rowLength) + "\n");
    write("list.txt", path("rows.f32") + " 1\n");
  }

  // A complete network of these sizes with weights and input coefficients that are not all alike.
  static Network drawnNetwork(const std::vector<int32_t>& sizes) {
    // The five coefficients are passed whatever the sizes. networkOf only pads them, so a sixth
    // input gets shift 0 and scale 1.
    Network network = networkOf(sizes, 0, 1, {0.25f, -0.5f, 0.0f, 1.0f, 0.125f}, {1.5f, 0.75f, 2.0f, 1.0f, 0.5f});
    // The fixed seed gives networks of equal sizes equal weights.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    for (float& w : network.weights) w = weight(rng);
    return network;
  }

  // Rows lie end to end: row r starts at index r * rowLength.
  std::vector<float> values;
};

TEST_F(ClassificationSources, RowsGiveWhatTheListGives) {
  struct Case {
    int32_t normalization;
    std::vector<int32_t> sizes;
    // Applies to the rows run only; the list run keeps its default settings.
    int threads;
  };
  const std::vector<Case> cases = {
      {0, {5, 4, 1}, 1}, {4, {5, 4, 1}, 3}, {5, {5, 3, 2, 1}, 0}, {0, {3, 4, 1}, 2},  // the last takes 3 of 5 values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("normalization " + std::to_string(c.normalization) + ", threads " + std::to_string(c.threads));
    const Network network = drawnNetwork(c.sizes);
    const std::string networkPath = path("net.nn");
    // The result converts to true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(saveNetwork(network, networkPath));

    // Events are turned into text, one list per run, so that both their content and their order
    // can be compared. The case with 3 inputs gives "narrower 3 < 5".
    std::vector<std::string> told[2];
    ClassificationObserver observers[2];
    for (int s = 0; s < 2; ++s) {
      // The index s is captured by value because the callback runs after this loop has ended; told
      // is captured by reference so the lines reach the outer lists.
      observers[s].event = [&told, s](const ClassificationEvent& event) {
        if (const auto* e = std::get_if<ClassificationListLoaded>(&event)) {
          told[s].push_back("loaded " + std::to_string(e->samples) + " x " + std::to_string(e->length));
        }
        if (const auto* e = std::get_if<InputLayerNarrower>(&event)) {
          told[s].push_back("narrower " + std::to_string(e->inputs) + " < " + std::to_string(e->dimension));
        }
      };
    }
    ClassificationRun listRun;
    listRun.normalization = c.normalization;
    const Result<ClassificationResult> fromList =
        runClassification(listRun, ClassificationList{path("list.txt"), networkPath}, observers[0]);
    ASSERT_TRUE(fromList) << fromList.error().path;

    ClassificationRun rowsRun;
    rowsRun.normalization = c.normalization;
    ClassificationRows rows;
    rows.values = values.data();
    rows.rows = rowCount;
    rows.length = rowLength;
    rows.network = *readNetworkFile(networkPath);  // the file's decimals, as the list run reads them
    std::vector<float> outputs(rowCount);
    // The run writes one output per row through this pointer, so the vector must be sized
    // beforehand and outlive the call.
    rows.outputs = outputs.data();
    rows.threads = c.threads;
    const Result<ClassificationResult> fromRows = runClassification(rowsRun, rows, observers[1]);
    ASSERT_TRUE(fromRows);

    EXPECT_EQ(told[0], told[1]);
    ASSERT_EQ(fromList->verdicts.size(), rowCount);
    for (size_t r = 0; r < rowCount; ++r) {
      // Asserting stops at the first differing row instead of reporting up to 700 of them. The
      // comparison is by bits, as rounding differences count as failures.
      ASSERT_EQ(bitsOf(fromList->verdicts[r].output), bitsOf(outputs[r])) << "row " << r;
      // The rows run delivers plain outputs, so the class is worked out here with its threshold
      // and checked against the list's verdict.
      ASSERT_EQ(fromList->verdicts[r].decided, decideClass(outputs[r], rowsRun.TH)) << "row " << r;
    }
  }
}

TEST_F(ClassificationSources, RowsRefuseWhatAListRefuses) {
  ClassificationRows rows;
  rows.values = values.data();
  rows.rows = rowCount;
  rows.length = rowLength;
  rows.network = drawnNetwork({5, 2, 1});
  // The weights are in fact filled in; the status alone has to cause the refusal.
  rows.network.status = networkRandomWeights;
  ClassificationRun run;
  Result<ClassificationResult> result = runClassification(run, rows, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::NetworkWithoutWeights);

  // Six inputs cannot be fed from rows of five values, whereas a narrower network is accepted and
  // just leaves values unused. The status is complete again, so the width is what gets refused.
  rows.network = drawnNetwork({6, 2, 1});
  result = runClassification(run, rows, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::InputLayerWider);
}

}  // namespace
