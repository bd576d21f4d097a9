#include "app/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/console_text.h"
#include "app/fatal.h"
#include "app/key_poll.h"
#include "app/options.h"
#include "app/split_path.h"
#include "platform/files.h"
#include "platform/standard_output.h"
#include "training/classification_run.h"
#include "training/orchestration.h"

namespace {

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
  if (job.rank == 0) sayReason(error);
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
  FolderLock folder;
  endOn(job, job.rank != 0 ? MaybeError() : claimWorkingFolder(folder));

  TrainingRequest request;
  request.firstSeed = shareSeconds(job, calendarSeconds());
  request.settings = options.settings;
  request.scoring = scoring;
  // One console: rank 0's.
  TrainingObserver observer = job.rank == 0 ? consoleObserver() : TrainingObserver();
  shareTraining(job, request, observer);
  ListSource source{options.class1Path, options.class2Path, std::nullopt, std::nullopt, options.networkPath};
  if (options.hasValidationList) source.validationPath = options.validationPath;
  if (options.hasTestList) source.testPath = options.testPath;
  // The network file is rank 0's to write; every rank ends with its outcome.
  const Result<TrainingResult> result = runTraining(request, source, FilesSink{options.networkPath}, observer);
  if (!result) endJob(job, result.error());  // agreed: every rank holds it
  if (job.rank == 0) unlockWorkingFolder(folder);
  return result->saved && !result->lostBest ? 0 : 1;
}

int runClassificationCommand(int argc, const char* const* argv) {
  // Every option is in place before the first file is read: the per-vector
  // normalization is applied while the list loads.
  const Result<int> status = classifyWithOptions(readClassificationOptions(argc, argv));
  if (!status) fatal(status.error());
  return *status;
}

Result<int> classifyWithOptions(const ClassificationOptions& options) {
  ClassificationRun run;
  run.TH = options.TH;
  run.normalization = options.normalization;

  ClassificationObserver observer;
  observer.event = [](const ClassificationEvent& event) { writeStandardOutput(classificationEventText(event)); };
  const Result<ClassificationResult> result =
      runClassification(run, ClassificationList{options.listPath, options.networkPath}, observer);
  if (!result) return result.error();
  const std::vector<Classification>& verdicts = result->verdicts;
  std::string currentDirectory;
  std::string fileName;
  for (const Classification& verdict : verdicts) {
    const Sample& sample = *verdict.sample;
    const bool newFolder = splitPath(sample.name, currentDirectory, fileName);
    writeStandardOutput(verdictText(newFolder ? &currentDirectory : nullptr, fileName, verdict.output,
                                    verdict.decided, sample.label));
  }
  writeStandardOutput(statisticsLinesText(result->counts));
  return 0;
}
