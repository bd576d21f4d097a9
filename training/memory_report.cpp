#include "training/memory_report.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "net/fitness.h"
#include "net/network_file.h"
#include "net/propagate.h"

std::string networkText(const Network& network) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = ::open_memstream(&buffer, &size);
  if (stream == nullptr) return std::string();
  const bool written = writeNetwork(network, stream);
  const bool closed = std::fclose(stream) == 0;
  std::string text = written && closed && buffer != nullptr ? std::string(buffer, size) : std::string();
  std::free(buffer);
  return text;
}

Network reloadedNetwork(const Network& network) {
  Network reloaded;
  loadNetworkText(reloaded, networkText(network));
  return reloaded;
}

namespace {

int32_t classSize(const DataSet& set, size_t list) {
  return list < set.classIndex.size() ? static_cast<int32_t>(set.classIndex[list].size()) : 0;
}

// One plain pass: the fast paths give the same figures bit for bit.
void reportSet(TrainingRun& run, const Network& network, const DataSet& set, SetKind kind,
               const TrainingObserver& observer) {
  std::vector<float> work(propagateWorkSize(network));
  EvaluationResult result;
  evaluateNetwork(network, set, run.settings.TH, run.settings.fitness, work.data(), result);
  tell(observer, SetReported{kind, classSize(set, 0), classSize(set, 1), result.statistics});
}

}  // namespace

void reportNetworkInMemory(TrainingRun& run, const Network& network, const std::string& name,
                           const TrainingObserver& observer) {
  tell(observer, ReportStarted{name});
  reportSet(run, network, run.training, SetKind::training, observer);
  if (!run.validation.entries.empty()) reportSet(run, network, run.validation, SetKind::validation, observer);
  if (!run.test.entries.empty()) reportSet(run, network, run.test, SetKind::test, observer);
}
