#include "app/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/console_text.h"
#include "app/options.h"
#include "app/split_path.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/standard_output.h"
#include "training/classification_run.h"
#include "training/training_run.h"

namespace {

void endOn(const MaybeError& error) {
  if (error) fatal("%s", errorText(*error).c_str());
}

// In a job every rank learns whether any rank failed, and all end together.
void endOn(const ClusterJob& job, const MaybeError& error) {
  if (MaybeError agreed = agreeOnError(job, error)) endJob(job, *agreed);
}

// Ends every rank on an error that every rank already holds alike (what the
// agreeOn... checks return).
void endOnAgreed(const ClusterJob& job, const MaybeError& agreed) {
  if (agreed) endJob(job, *agreed);
}

// Prints every event as its console text and reads the keyboard for "q"
// while the epochs run.
TrainingObserver consoleObserver() {
  TrainingObserver observer;
  observer.event = [](const TrainingEvent& event) {
    writeStandardOutput(trainingEventText(event));
    if (std::holds_alternative<TrainingStarted>(event)) consoleBeginKeyPoll();
    if (std::holds_alternative<TrainingTimed>(event)) consoleEndKeyPoll();
  };
  // At most one key per epoch; any other key is consumed and ignored.
  observer.stopRequested = [] { return consolePollKey() == 'q'; };
  return observer;
}

}  // namespace

void endJob(ClusterJob job, const Error& error) {
  // Said before the ranks leave: the launcher ends the rest of a job once one of
  // its ranks exits with status 1, the one about to print among them.
  if (job.rank == 0) writeStandardOutput(errorText(error));
  const int status = finishStandardOutput(1);
  leaveCluster(job);
  std::exit(status);
}

int runTrainingCommand(int argc, const char* const* argv, const ScorerSettings& scoring, const ClusterJob& job) {
  // Every option is in place before the first file is read: the per-vector
  // normalization is applied while the lists load.
  const TrainingOptions options = readTrainingOptions(argc, argv);
  endOn(job, options.refusal);
  // Every rank must run the same run: any setting of its own would end it with
  // other figures, or leave ranks waiting for steps the others skip.
  endOnAgreed(job, agreeOnPlan(job, RunPlan{options.settings, options.longLayout, options.hasValidationList,
                                            options.hasTestList}));
  // Two runs in one folder would interleave their trace and take each other's
  // "maxacur.nn"; the second one stops before it writes anything. In a job only
  // rank 0 writes there.
  bool locked = job.rank != 0 || lockWorkingFolder();
  endOn(job, locked ? MaybeError() : errorOf(ErrorKind::FolderInUse));

  TrainingRun run;
  run.settings = options.settings;
  run.scoring = scoring;
  // One console: rank 0's.
  TrainingObserver observer = job.rank == 0 ? consoleObserver() : TrainingObserver();
  shareTraining(job, run, observer);
  if (options.longLayout) {
    endOn(job, loadCheckLists(run, options.hasValidationList ? &options.validationPath : nullptr,
                              options.hasTestList ? &options.testPath : nullptr, observer));
  }
  endOn(job, loadTrainingLists(run, options.class1Path, options.class2Path, observer));
  endOnAgreed(job, agreeOnData(job, run));
  carveSets(run, observer);
  endOn(job, loadShareValues(run));
  endOnAgreed(job, agreeOnNetworkFile(job, options.networkPath));
  endOn(job, loadTrainingNetwork(run, options.networkPath, observer));
  normalizeTrainingData(run, observer);
  buildPopulation(run);
  runEpochs(run, observer);
  finishEpochs(run, observer);
  // The network file is rank 0's to write; every rank ends with its outcome.
  const bool saved = shareFlag(job, job.rank != 0 || saveTrainedNetwork(run, options.networkPath, observer));
  reportTraining(run, options.networkPath, observer);
  if (job.rank == 0) unlockWorkingFolder();
  return saved && !run.lostBest ? 0 : 1;
}

int runClassificationCommand(int argc, const char* const* argv) {
  // Every option is in place before the first file is read: the per-vector
  // normalization is applied while the list loads.
  const ClassificationOptions options = readClassificationOptions(argc, argv);
  ClassificationRun run;
  run.TH = options.TH;
  run.normalization = options.normalization;

  printStandardOutput("loading data...\n");
  endOn(loadClassificationList(run, options.listPath));
  printStandardOutput(" %d  files loaded.  size: %d samples\n", static_cast<int>(run.set.entries.size()),
              run.set.entries.front()->length);
  bool narrower = false;
  endOn(loadClassificationNetwork(run, options.networkPath, narrower));
  if (narrower) {
    writeStandardOutput(trainingEventText(InputLayerNarrower{inputsOf(run.network), run.vector_length}));
  }
  printStandardOutput("%s\n", options.networkPath.c_str());

  ConfusionCounts counts;
  const std::vector<Classification> verdicts = classifySamples(run, counts);
  std::string currentDirectory;
  std::string fileName;
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const Sample& sample = *run.set.entries[i];
    const Classification& verdict = verdicts[i];
    if (splitPath(sample.name, currentDirectory, fileName)) printStandardOutput(" %s\n", currentDirectory.c_str());
    printStandardOutput("  %s   %f   cls %d  ", fileName.c_str(), static_cast<double>(verdict.output), verdict.decided);
    // Unlabelled Samples get no verdict; any other label is right or wrong.
    if (sample.label == 0) {
      printStandardOutput("\n");
    } else {
      printStandardOutput(sample.label == verdict.decided ? "+\n" : "-\n");
    }
  }
  writeStandardOutput(statisticsLinesText(counts));
  return 0;
}
