#include "app/named_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "text/console_text.h"
#include "app/fatal.h"
#include "app/key_poll.h"
#include "app/named_options.h"
#include "app/options.h"
#include "genetic/operators.h"
#include "net/network_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "training/checkpoint.h"
#include "training/orchestration.h"

#ifndef VOSTEK_VERSION
#define VOSTEK_VERSION "unknown"
#endif

namespace {

// ---- Names of codes ---------------------------------------------------------

struct CodeName {
  const char* name;
  int32_t code;
};
const CodeName normalizationCodes[] = {{"none", 0},   {"minmax", 1}, {"zscore", 2},      {"sigmoidal", 3},
                                       {"softmax", 3}, {"energy", 4}, {"range_zscore", 5}};
const CodeName fitnessCodes[] = {{"mse", 0},       {"accuracy", 1}, {"gmean", 2}, {"fowlkes_mallows", 3},
                                 {"gmean_acc", 4}, {"gmean_all", 5}, {"f1", 6},   {"f1.5", 7},
                                 {"f3", 8}};

template <size_t n>
bool readCode(const std::string& text, const CodeName (&names)[n], int32_t top, int32_t& code) {
  for (const CodeName& c : names) {
    if (text == c.name) {
      code = c.code;
      return true;
    }
  }
  return readWholeInt(text, code) && code >= 0 && code <= top;
}

template <size_t n>
std::string codeList(const CodeName (&names)[n]) {
  std::string list;
  for (const CodeName& c : names) list += std::string(list.empty() ? "" : ", ") + c.name;
  return list;
}

// ---- Refusals ---------------------------------------------------------------

// One line on standard error, after the command's name.
void sayError(const char* command, const std::string& reason) {
  std::fputs(commandFailureText(command, reason).c_str(), stderr);
}

int refuse(const char* command, const std::string& refusal) {
  std::fputs(commandRefusalText(command, refusal).c_str(), stderr);
  return 2;
}

// Reads the options of a command into its fields; each reader refuses by name.
struct OptionReader {
  const char* command;
  const GivenOptions& given;
  std::string refusal;

  bool has(const char* name) const { return given.values.count(name) != 0; }
  const std::string* value(const char* name) const {
    const auto found = given.values.find(name);
    return found == given.values.end() ? nullptr : &found->second;
  }
  void text(const char* name, std::string& into) {
    if (const std::string* v = value(name)) into = *v;
  }
  void integer(const char* name, int32_t& into, int32_t lowest) {
    const std::string* v = value(name);
    if (v == nullptr || !refusal.empty()) return;
    if (!readWholeInt(*v, into)) {
      refusal = optionRefusalText(OptionFault::notWholeNumber, name, *v);
    } else if (into < lowest) {
      refusal = optionRefusalText(OptionFault::below, name, *v, std::to_string(lowest));
    }
  }
  void decimal(const char* name, float& into) {
    const std::string* v = value(name);
    if (v == nullptr || !refusal.empty()) return;
    if (!readWholeDecimal(*v, into)) refusal = optionRefusalText(OptionFault::notNumber, name, *v);
  }
  template <size_t n>
  void code(const char* name, const CodeName (&names)[n], int32_t top, int32_t& into) {
    const std::string* v = value(name);
    if (v == nullptr || !refusal.empty()) return;
    if (!readCode(*v, names, top, into)) {
      refusal = optionRefusalText(OptionFault::noneOf, name, *v, codeList(names), top);
    }
  }
  void required(const char* name) {
    if (refusal.empty() && !has(name)) refusal = optionRefusalText(OptionFault::required, name);
  }
};

// Checks the network file before any data is read: a named command says at once
// that it cannot be used, and why.
MaybeError checkNetworkFile(const std::string& path, bool needWeights) {
  Result<Network> network = readNetworkFile(path);
  if (!network) return network.error();
  if (needWeights && network->status != networkComplete) {
    Error error = errorOf(ErrorKind::NetworkWithoutWeights);
    error.path = path;
    return error;
  }
  return std::nullopt;
}

// ---- train ------------------------------------------------------------------


struct NamedTrainingOptions {
  TrainingSettings settings;
  std::string network;
  std::string class1;
  std::string class2;
  std::string validation;
  std::string test;
  std::string checkpoint;
  std::string resume;
  int32_t checkpointEvery = 0;
  int32_t progressEvery = 100;
  int32_t threads = 0;
  bool quiet = false;
};

// How the named command shows a run: loading lines and reports as mode t words
// them, one progress line in place of the two epoch lines per epoch.
struct Progress {
  bool quiet = false;
  bool terminal = false;  // one updating line
  int32_t every = 100;
  int32_t firstEpoch = 1;
  int64_t startTicks = 0;
  int64_t lastShown = -1;
  bool lineOpen = false;  // an updating line waits for its end
  int32_t shownEpoch = 0;  // the epoch of the last line written (not on a terminal)
  ProgressFigures figures;  // the latest (rate and time left made as a line is shown)
};

std::string progressText(const Progress& p, int64_t now) {
  ProgressFigures figures = p.figures;
  const double seconds = static_cast<double>(now - p.startTicks) / 1000.0;
  const int32_t run = figures.epoch - p.firstEpoch + 1;
  if (seconds > 0.0 && run > 0) {
    figures.rate = run / seconds;
    if (figures.epochs > 0) {
      figures.secondsLeft = static_cast<int64_t>((figures.epochs - figures.epoch) / figures.rate + 0.5);
    }
  }
  return progressLineText(figures);
}

void endProgressLine(Progress& p) {
  if (p.lineOpen) writeStandardOutput("\n");
  p.lineOpen = false;
}

void showProgress(Progress& p, bool last) {
  if (p.quiet) return;
  const int64_t now = tickMilliseconds();
  if (p.terminal) {
    // At most ten times a second, and the last figures always.
    if (!last && p.lastShown >= 0 && now - p.lastShown < 100) return;
    p.lastShown = now;
    writeStandardOutput("\r" + progressText(p, now) + "\033[K");
    p.lineOpen = true;
    return;
  }
  if (p.shownEpoch == p.figures.epoch) return;
  if (last || (p.every > 0 && p.figures.epoch % p.every == 0)) {
    writeStandardOutput(progressText(p, now) + "\n");
    p.shownEpoch = p.figures.epoch;
  }
}

bool isLoadingEvent(const TrainingEvent& event) {
  return std::holds_alternative<LoadingData>(event) || std::holds_alternative<TrainingDataLoaded>(event) ||
         std::holds_alternative<ValidationListLoaded>(event) || std::holds_alternative<TestListLoaded>(event) ||
         std::holds_alternative<SetCarved>(event) || std::holds_alternative<Normalizing>(event) ||
         std::holds_alternative<TrainingStarted>(event) || std::holds_alternative<TrainingTimed>(event);
}

TrainingObserver namedObserver(Progress& progress, const std::string& checkpoint) {
  TrainingObserver observer;
  observer.event = [&progress, checkpoint](const TrainingEvent& event) {
    if (const auto* e = std::get_if<EpochScored>(&event)) {
      progress.figures.epoch = e->epoch;
      progress.figures.bestFitness = e->bestFitness;
      return;
    }
    if (const auto* e = std::get_if<EpochValidated>(&event)) {
      if (e->validated) {
        progress.figures.validated = true;
        progress.figures.bestValidation = e->bestFitness;
        progress.figures.bestValidationEpoch = e->bestEpoch;
      }
      showProgress(progress, progress.figures.epoch == progress.figures.epochs);
      return;
    }
    if (const auto* e = std::get_if<TrainingResumed>(&event); e != nullptr && e->validated) {
      progress.figures.validated = true;
      progress.figures.bestValidation = e->bestFitness;
      progress.figures.bestValidationEpoch = e->bestEpoch;
    }
    if (std::holds_alternative<CheckpointWritten>(event) || std::holds_alternative<CheckpointNotWritten>(event) ||
        std::holds_alternative<TrainingResumed>(event)) {
      endProgressLine(progress);
      flushStandardOutput();
      std::fputs(trainingEventText(event).c_str(), stderr);
      return;
    }
    if (std::holds_alternative<TrainingStarted>(event)) {
      progress.startTicks = tickMilliseconds();
      if (!progress.quiet) {
        writeStandardOutput(trainingEventText(event));
        if (::isatty(STDIN_FILENO) == 1) {
          writeStandardOutput(stopHintText(checkpoint));
        }
      }
      consoleBeginKeyPoll();
      return;
    }
    if (std::holds_alternative<TrainingTimed>(event)) consoleEndKeyPoll();
    if (std::holds_alternative<StopRuleReached>(event) || std::holds_alternative<StopRequested>(event) ||
        std::holds_alternative<TrainingTimed>(event)) {
      if (progress.figures.epoch > 0 && !progress.terminal) showProgress(progress, true);  // the last epoch's figures, once
      endProgressLine(progress);
    }
    if (progress.quiet && isLoadingEvent(event)) return;
    writeStandardOutput(trainingEventText(event));
  };
  observer.stopRequested = [] { return pendingTerminatingSignal() != 0 || consolePollKey() == 'q'; };
  // A signal ends the run once its checkpoint is written: no save, no reports.
  observer.abandon = [] { return pendingTerminatingSignal() != 0; };
  return observer;
}

// The genetic operators beyond mode t's, by name; refused by the option's name.
void readOperators(OptionReader& read, GeneticOperators& ops) {
  auto named = [&](const char* name, auto parse, auto& into) {
    const std::string* v = read.value(name);
    if (v != nullptr && read.refusal.empty() && !parse(*v, into)) {
      read.refusal = optionRefusalText(OptionFault::unknownName, name, *v);
    }
  };
  named("selection", selectionNamed, ops.selection);
  read.integer("tournament-size", ops.tournamentSize, 2);
  read.integer("elitism", ops.elitism, 0);
  named("crossover-operator", crossoverNamed, ops.crossover);
  named("mutation-operator", mutationNamed, ops.mutation);
  read.decimal("step-size", ops.stepSize);
  named("step-rule", stepRuleNamed, ops.stepRule);
  named("stagnation", stagnationNamed, ops.stagnation);
  read.integer("patience", ops.patience, 1);
  read.integer("growth-limit", ops.growthLimit, 1);
  if (read.refusal.empty()) read.refusal = operatorsRefusal(ops);
}

// Reads a command's options into given; returns -1 to go on, else the status to
// end with (2 for a refused command line, 0 after --help).
int readGiven(const char* command, const std::vector<OptionText>& table, int argc, const char* const* argv,
              GivenOptions& given) {
  if (std::optional<std::string> refusal = readNamedOptions(argc, argv, 2, table, given)) {
    return refuse(command, *refusal);
  }
  if (given.help) {
    writeStandardOutput(commandHelpText(command, table));
    return 0;
  }
  return -1;
}

int readTrainingOptions(int argc, const char* const* argv, NamedTrainingOptions& options) {
  GivenOptions given;
  if (const int status = readGiven("train", trainOptionTexts(), argc, argv, given); status >= 0) return status;
  TrainingSettings& s = options.settings;
  s.epochs = 1000;
  OptionReader read{"train", given, ""};
  read.required("network");
  read.required("class1");
  read.required("class2");
  read.text("network", options.network);
  read.text("class1", options.class1);
  read.text("class2", options.class2);
  read.text("validation", options.validation);
  read.text("test", options.test);
  read.integer("epochs", s.epochs, INT32_MIN);
  read.integer("population", s.populationSize, 2);
  read.integer("crossover", s.crossoverChance, INT32_MIN);
  read.integer("mutation", s.mutationChance, INT32_MIN);
  if (read.refusal.empty() && s.mutationChance == 0) read.refusal = optionRefusalText(OptionFault::noChance, "mutation");
  read.code("normalization", normalizationCodes, 5, s.normalization);
  read.code("fitness", fitnessCodes, 8, s.fitness);
  read.decimal("threshold", s.TH);
  read.decimal("tolerance", s.errorTolerance);
  readOperators(read, s.operators);
  options.checkpoint = options.network + ".checkpoint";
  read.text("checkpoint", options.checkpoint);
  read.integer("checkpoint-every", options.checkpointEvery, 0);
  read.text("resume", options.resume);
  read.integer("progress", options.progressEvery, 0);
  read.integer("threads", options.threads, 0);
  options.quiet = read.has("quiet");
  if (!read.refusal.empty()) return refuse("train", read.refusal);
  return -1;
}

// ---- classify ---------------------------------------------------------------


// The failure's clear line, on standard error.
int failed(const char* command, const Error& error) {
  flushStandardOutput();
  sayError(command, reasonText(error));
  return 1;
}

}  // namespace

int runHelpCommand() {
  writeStandardOutput(toolHelpText());
  return 0;
}

int runVersionCommand() {
  writeStandardOutput(versionText(VOSTEK_VERSION));
  return 0;
}

int runNamedTraining(int argc, const char* const* argv, const ClusterJob& job) {
  NamedTrainingOptions options;
  const int read = readTrainingOptions(argc, argv, options);
  if (read >= 0) return read;
  // The network first: a file that cannot be used says so before the data load.
  if (MaybeError error = checkNetworkFile(options.network, false)) return failed("train", *error);
  TrainingRequest request;
  if (!options.resume.empty()) {
    Result<Checkpoint> checkpoint = readCheckpoint(options.resume);
    if (!checkpoint) return failed("train", checkpoint.error());
    if (MaybeError error = checkpointSettingsDiffer(*checkpoint, options.settings, options.resume)) {
      return failed("train", *error);
    }
    request.checkpoint.resume = std::make_shared<const Checkpoint>(std::move(*checkpoint));
    request.checkpoint.resumePath = options.resume;
  }
  // Every rank must run the same run (as in mode t).
  if (MaybeError differs = agreeOnPlan(job, RunPlan{options.settings, !options.validation.empty(),
                                                    !options.validation.empty(), !options.test.empty()})) {
    return job.rank == 0 ? failed("train", *differs) : 1;
  }
  FolderLock folder;
  if (job.rank == 0) {
    if (MaybeError error = claimWorkingFolder(folder)) return failed("train", *error);
  }
  request.firstSeed = shareSeconds(job, calendarSeconds());
  request.settings = options.settings;
  request.scoring.threads = options.threads;
  request.checkpoint.path = options.checkpoint;
  request.checkpoint.every = options.checkpointEvery;
  Progress progress;
  progress.quiet = options.quiet;
  // A rank's terminal is the launcher's (mpirun gives its ranks one), not the person's: lines.
  progress.terminal = ::isatty(STDOUT_FILENO) == 1 && !job.joined;
  progress.every = options.progressEvery;
  progress.figures.epochs = options.settings.epochs;
  if (const Checkpoint* resumed = request.checkpoint.resume.get()) {
    // The figures go on from the checkpoint's: the best pass so far shows before the next one.
    progress.firstEpoch = resumed->epochsDone + 1;
    progress.figures.validated = resumed->haveBestValidation;
    progress.figures.bestValidation = resumed->bestValidationFitness;
    progress.figures.bestValidationEpoch = resumed->bestValidationEpoch;
  }
  // A signal now waits for the epoch's end, where the checkpoint is written.
  deferTerminatingSignals();
  TrainingObserver observer = job.rank == 0 ? namedObserver(progress, options.checkpoint) : TrainingObserver();
  if (job.rank != 0) observer.stopRequested = [] { return false; };  // rank 0's is shared
  shareTraining(job, request, observer);
  // Every rank ends alike: as rank 0's signal says.
  const std::function<void(bool&)> share = request.peers.shareFlag;
  observer.abandon = [share, &job] {
    bool signalled = job.rank == 0 && pendingTerminatingSignal() != 0;
    if (share) share(signalled);
    return signalled;
  };
  ListSource source{options.class1, options.class2, std::nullopt, std::nullopt, options.network};
  if (!options.validation.empty()) source.validationPath = options.validation;
  if (!options.test.empty()) source.testPath = options.test;
  const Result<TrainingResult> result = runTraining(request, source, FilesSink{options.network}, observer);
  if (!result) {
    if (job.rank == 0) failed("train", result.error());
    const int status = finishStandardOutput(1);
    ClusterJob leaving = job;
    leaveCluster(leaving);
    std::exit(status);
  }
  if (job.rank == 0) unlockWorkingFolder(folder);
  if (pendingTerminatingSignal() != 0) {
    finishStandardOutput(0);
    std::fputs(stoppedBySignalText(pendingTerminatingSignal(), options.checkpoint).c_str(), stderr);
    ClusterJob leaving = job;
    leaveCluster(leaving);
    endByPendingSignal();
  }
  return result->saved && !result->lostBest ? 0 : 1;
}

int runNamedClassification(int argc, const char* const* argv) {
  GivenOptions given;
  if (const int status = readGiven("classify", classifyOptionTexts(), argc, argv, given); status >= 0) return status;
  ClassificationOptions options;
  OptionReader read{"classify", given, ""};
  read.required("network");
  read.required("list");
  read.text("network", options.networkPath);
  read.text("list", options.listPath);
  read.decimal("threshold", options.TH);
  read.code("normalization", normalizationCodes, 5, options.normalization);
  if (!read.refusal.empty()) return refuse("classify", read.refusal);
  if (MaybeError error = checkNetworkFile(options.networkPath, true)) return failed("classify", *error);
  const Result<int> status = classifyWithOptions(options);
  if (!status) return failed("classify", status.error());
  return *status;
}
