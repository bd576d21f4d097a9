/*
 * Classifies either a list on disk or rows held in memory, with one network. runClassification
 * picks the path by the source's type; both paths fill the same ClassificationRun and return at
 * the first error. The vector length must be in the run before the network is checked, since
 * checkInputWidth compares the two. A list yields verdicts and counts in the result, while rows
 * write to the caller's output array and leave both untouched.
 */
#include "training/classification_run.h"

#include "data/class_list.h"
#include "data/text_file.h"
#include "net/network_file.h"
#include "net/propagate.h"
#include "platform/memory.h"
#include "training/array_data.h"
#include "training/input_width.h"

MaybeError loadClassificationList(ClassificationRun& run, const std::string& path) {
  const Result<std::string> text = readTextFile(path);
  if (!text) return asKind(ErrorKind::ListNotOpened, text.error());
  if (MaybeError error = loadClassList(run.set, run.samples, *text, 0, run.normalization, run.vector_length)) {
    // loadClassList is given only the text, so the list's path is added to its error here.
    error->list = path;
    return error;
  }
  // Callers rely on this: classifyList takes the first entry without testing for one.
  if (run.set.entries.empty()) return errorAbout(ErrorKind::ListEmpty, path);
  return std::nullopt;
}

MaybeError loadClassificationNetwork(ClassificationRun& run, const std::string& path, bool& narrower) {
  Result<Network> network = readNetworkFile(path);
  if (!network) return network.error();
  // The network moves into the run before it is checked, so after an error from the lines below
  // the run holds the refused network.
  run.network = std::move(*network);
  if (run.network.status == networkRandomWeights) return errorAbout(ErrorKind::NetworkWithoutWeights, path);
  return checkInputWidth(run.network, run.vector_length, narrower);
}

// Each verdict points to a Sample the run holds, so the run must outlive the verdicts. counts is
// added to, not reset.
std::vector<Classification> classifySamples(const ClassificationRun& run, ConfusionCounts& counts) {
  // Two floats per neuron of the widest layer: as large as the network for a wide input layer.
  requireMemory(memoryProduct(propagateWorkSize(run.network), sizeof(float)));
  // One buffer serves all Samples, so nothing is allocated per propagation.
  std::vector<float> work(propagateWorkSize(run.network));
  std::vector<Classification> verdicts;
  verdicts.reserve(run.set.entries.size());
  for (const Sample* sample : run.set.entries) {
    Classification verdict;
    verdict.sample = sample;
    propagate(run.network, sample->data, &verdict.output, work.data());
    verdict.decided = decideClass(verdict.output, run.TH);
    tallyDecision(counts, sample->label, verdict.decided);
    verdicts.push_back(verdict);
  }
  return verdicts;
}

namespace {

void tell(const ClassificationObserver& observer, const ClassificationEvent& event) {
  // Calling an empty std::function would throw, hence the test.
  if (observer.event) observer.event(event);
}

// The list's steps: its Samples, then the network file.
Result<ClassificationResult> classifyList(ClassificationRun& run, const ClassificationList& source,
                                          const ClassificationObserver& observer) {
  ClassificationResult result;
  if (MaybeError error = loadClassificationList(run, source.listPath)) return *error;
  tell(observer,
       ClassificationListLoaded{static_cast<int32_t>(run.set.entries.size()), run.set.entries.front()->length});
  bool narrower = false;
  if (MaybeError error = loadClassificationNetwork(run, source.networkPath, narrower)) return *error;
  if (narrower) tell(observer, InputLayerNarrower{inputsOf(run.network), run.vector_length});
  tell(observer, ClassificationNetworkLoaded{source.networkPath});
  result.verdicts = classifySamples(run, result.counts);
  return result;
}

// The rows' steps: the network given, then every row, shared among threads.
Result<ClassificationResult> classifyGivenRows(ClassificationRun& run, const ClassificationRows& source,
                                               const ClassificationObserver& observer) {
  ClassificationResult result;
  // No list is loaded on this path to set the length, so the source's is taken. Zero rows are not
  // refused here, unlike an empty list.
  run.vector_length = source.length;
  tell(observer, ClassificationListLoaded{static_cast<int32_t>(source.rows), source.length});
  // A copy, because the source is const and the run keeps its own network.
  run.network = source.network;
  if (run.network.status != networkComplete) return errorAbout(ErrorKind::NetworkWithoutWeights, "");
  bool narrower = false;
  if (MaybeError error = checkInputWidth(run.network, run.vector_length, narrower)) return *error;
  if (narrower) tell(observer, InputLayerNarrower{inputsOf(run.network), run.vector_length});
  classifyRows(run.network, source.values, source.rows, source.length, run.normalization, source.outputs,
               source.threads);
  return result;
}

}  // namespace

Result<ClassificationResult> runClassification(ClassificationRun& run, const ClassificationSource& source,
                                               const ClassificationObserver& observer) {
  tell(observer, LoadingData{});
  // get_if returns null when the source holds rows, the only other alternative, so the std::get
  // below cannot throw for a list.
  if (const auto* list = std::get_if<ClassificationList>(&source)) return classifyList(run, *list, observer);
  return classifyGivenRows(run, std::get<ClassificationRows>(source), observer);
}
