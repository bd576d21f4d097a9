// Load cost of class lists of binary sample files. Binary files are mapped, not
// read: loading touches headers and page tables, never the sample values, so the
// cost stays flat in the data size. The whole-file read beside it shows what a
// copy of the same values would cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/class_list.h"
#include "data/normalization.h"
#include "data/sample_file.h"
#include "data/text_file.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFileLength = 256;  // one vector of 1 KiB per small file
constexpr int kVectors = 100000;
constexpr int kVectorLength = 64;  // 25.6 MB in the one big file

void writeFile(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

// The sample files, made once in a scratch folder that is the working folder
// (short relative names keep the Sample names free of heap allocations).
struct Fixture {
  std::string dir;
  std::string manyFilesList;
  std::string bigFileList;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vostek_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
    dir = pattern;
    const std::vector<float> small(kFileLength, 0.5f);
    const std::string smallBytes(reinterpret_cast<const char*>(small.data()), small.size() * sizeof(float));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      writeFile(name + ".hea", "1 " + std::to_string(kFileLength) + "\n");
      writeFile(name + ".bin", smallBytes);
      manyFilesList += name + ".bin\n";
    }
    std::vector<float> big(static_cast<size_t>(kVectors) * kVectorLength);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i % 97);
    writeFile("big.hea", std::to_string(kVectors) + " " + std::to_string(kVectorLength) + "\n");
    writeFile("big.bin", std::string(reinterpret_cast<const char*>(big.data()), big.size() * sizeof(float)));
    bigFileList = "big.bin 1\n";
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Fails the run when a Sample's values are not inside the record's mapping.
void checkNoCopy(benchmark::State& state, const DataSet& set, const SampleStore& store) {
  const auto& files = store.files;
  size_t e = 0;
  for (size_t r = 0; r < files.size(); ++r) {
    const float* view = static_cast<const float*>(files[r].image.data);
    for (int32_t v = 0; v < files[r].count; ++v, ++e) {
      if (e >= set.entries.size() || set.entries[e]->data != view + static_cast<size_t>(v) * files[r].length) {
        state.SkipWithError("a Sample does not point into its mapping");
        return;
      }
    }
  }
}

void loadList(benchmark::State& state, const std::string& list, int32_t method, int64_t bytes) {
  int64_t samples = 0;
  for (auto _ : state) {
    auto store = std::make_unique<SampleStore>();
    DataSet set;
    int32_t vectorLength = 0;
    if (loadClassList(set, *store, list, 1, method, vectorLength)) {
      state.SkipWithError("the list did not load");
      return;
    }
    benchmark::DoNotOptimize(set.entries.data());
    state.PauseTiming();
    samples = static_cast<int64_t>(set.entries.size());
    checkNoCopy(state, set, *store);
    store.reset();  // gives the mappings back, so that repeated loads do not pile them up
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_List10000BinaryFiles(benchmark::State& state) {
  loadList(state, fixture().manyFilesList, normalizationNone,
           static_cast<int64_t>(kFiles) * kFileLength * sizeof(float));
}

void BM_OneBinaryFile100000Vectors(benchmark::State& state) {
  loadList(state, fixture().bigFileList, static_cast<int32_t>(state.range(0)),
           static_cast<int64_t>(kVectors) * kVectorLength * sizeof(float));
}

// What a copy of the big file's values would cost: reading it whole into memory.
void BM_CopyOfTheBigFile(benchmark::State& state) {
  fixture();
  size_t size = 0;
  for (auto _ : state) {
    const Result<std::string> bytes = readTextFile("big.bin");
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_List10000BinaryFiles)->Unit(benchmark::kMillisecond)->Iterations(20);
// 0: values untouched (mapping only); 4: energy normalization touches and copies every page in memory.
BENCHMARK(BM_OneBinaryFile100000Vectors)
    ->Arg(normalizationNone)
    ->Arg(normalizationEnergy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_CopyOfTheBigFile)->Unit(benchmark::kMillisecond);
