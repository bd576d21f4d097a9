#include "app/named_commands.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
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
#include "data/table_file.h"
#include "net/network_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "training/checkpoint.h"
#include "training/classification_run.h"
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


// A table as a command reads it (--csv and its rules).
struct TableOptions {
  std::string path;  // empty: no table
  TableRules rules;
  std::optional<std::string> positive;
};

// Reads --csv, --label, --drop (repeatable, or COLUMN,COLUMN), --missing and --positive.
template <typename Reader>
void readTableOptions(Reader& read, const GivenOptions& given, TableOptions& table, bool labelRequired) {
  read.text("csv", table.path);
  if (table.path.empty()) return;
  if (labelRequired) read.required("label");
  read.text("label", table.rules.label);
  const auto drops = given.all.find("drop");
  if (drops != given.all.end()) {
    for (const std::string& value : drops->second) {
      size_t start = 0;
      while (start <= value.size()) {
        const size_t end = std::min(value.find(',', start), value.size());
        if (end > start) table.rules.drop.push_back(value.substr(start, end - start));
        start = end + 1;
      }
    }
  }
  if (const std::string* missing = read.value("missing")) {
    if (*missing == "refuse") {
      table.rules.missing = MissingRule::refuse;
    } else if (*missing == "drop-row") {
      table.rules.missing = MissingRule::dropRow;
    } else if (*missing == "mean") {
      table.rules.missing = MissingRule::mean;
    } else if (read.refusal.empty()) {
      read.refusal = optionRefusalText(OptionFault::noneOf, "missing", *missing, "refuse, drop-row, mean");
    }
  }
  if (const std::string* positive = read.value("positive")) table.positive = *positive;
}

// The rows of a table by class, as the engine takes arrays.
struct TableRows {
  std::vector<float> class1;  // class 1's rows, in table order
  std::vector<float> class2;
  std::vector<float> all;      // every row (a validation or test table)
  std::vector<int32_t> labels;  // 1 or 2 per row of all
  int32_t width = 0;
  std::string class1Text;
  std::string class2Text;
};

// Fills each missing cell with its column's mean over the rows of `from` (float32 of the double mean).
void fillMeans(TableData& table, const TableData& from) {
  if (table.missing.empty()) return;
  const size_t width = from.names.size();
  std::vector<double> sums(width, 0.0);
  std::vector<int64_t> counts(width, 0);
  for (size_t i = 0; i < from.values.size(); ++i) {
    if (!from.missing.empty() && from.missing[i]) continue;
    sums[i % width] += from.values[i];
    counts[i % width] += 1;
  }
  for (size_t i = 0; i < table.values.size(); ++i) {
    if (table.missing[i]) table.values[i] = static_cast<float>(sums[i % width] / static_cast<double>(counts[i % width]));
  }
}

// Reads the training table and splits its rows by class (class 1: --positive, or the second in sorted order).
Result<TableRows> readTrainingTable(const TableOptions& options, TableData& data) {
  Result<TableData> read = readTableFile(options.path, options.rules);
  if (!read) return read.error();
  data = std::move(*read);
  const Result<TableClasses> classes = tableClasses(data.labels, options.positive ? &*options.positive : nullptr);
  if (!classes) return classes.error();
  fillMeans(data, data);
  TableRows rows;
  rows.width = static_cast<int32_t>(data.names.size());
  rows.class1Text = classes->class1;
  rows.class2Text = classes->class2;
  const size_t width = data.names.size();
  for (size_t r = 0; r < data.labels.size(); ++r) {
    std::vector<float>& into = classes->classOfRow[r] == 1 ? rows.class1 : rows.class2;
    into.insert(into.end(), data.values.begin() + static_cast<std::ptrdiff_t>(r * width),
                data.values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
  }
  return rows;
}

// Reads a validation or test table of the training table's columns, its labels
// taken as the training table's two classes.
Result<TableRows> readCheckTable(const std::string& path, const TableOptions& options, const TableData& training,
                                 const TableRows& trained) {
  Result<TableData> read = readTableFile(path, options.rules);
  if (!read) return read.error();
  TableData& data = *read;
  fillMeans(data, training);
  std::vector<std::string> labels = data.labels;
  labels.push_back(trained.class1Text);
  labels.push_back(trained.class2Text);
  const Result<TableClasses> classes = tableClasses(labels, &trained.class1Text);
  if (!classes) return classes.error();
  TableRows rows;
  rows.width = static_cast<int32_t>(data.names.size());
  rows.all = std::move(data.values);
  rows.labels.assign(classes->classOfRow.begin(), classes->classOfRow.end() - 2);
  return rows;
}

struct NamedTrainingOptions {
  TableOptions table;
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
  readTableOptions(read, given, options.table, true);
  if (options.table.path.empty()) {
    read.required("class1");
    read.required("class2");
  }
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

// Classifies every row of a table ("row N" for its row), with its label's class
// when the table has a label column, as mode r prints a list's Samples.
int classifyTable(const ClassificationOptions& options, const TableOptions& table) {
  Result<TableData> read = readTableFile(table.path, table.rules);
  if (!read) return failed("classify", read.error());
  TableData& data = *read;
  fillMeans(data, data);
  std::vector<int32_t> labels(data.labels.size(), 0);
  if (!table.rules.label.empty()) {
    const Result<TableClasses> classes = tableClasses(data.labels, table.positive ? &*table.positive : nullptr);
    if (!classes) return failed("classify", classes.error());
    labels = classes->classOfRow;
  }
  Result<Network> network = readNetworkFile(options.networkPath);
  if (!network) return failed("classify", network.error());
  std::vector<float> outputs(data.labels.size());
  ClassificationRows rows;
  rows.values = data.values.data();
  rows.rows = data.labels.size();
  rows.length = static_cast<int32_t>(data.names.size());
  rows.network = std::move(*network);
  rows.outputs = outputs.data();
  rows.threads = 0;
  ClassificationRun run;
  run.TH = options.TH;
  run.normalization = options.normalization;
  ClassificationObserver observer;
  observer.event = [](const ClassificationEvent& event) { writeStandardOutput(classificationEventText(event)); };
  const Result<ClassificationResult> result = runClassification(run, rows, observer);
  if (!result) return failed("classify", result.error());
  ConfusionCounts counts;
  for (size_t r = 0; r < outputs.size(); ++r) {
    const int32_t decided = decideClass(outputs[r], options.TH);
    writeStandardOutput(verdictText(nullptr, tableRowName(data.rows[r]), outputs[r], decided, labels[r]));
    tallyDecision(counts, labels[r], decided);
  }
  writeStandardOutput(statisticsLinesText(counts));
  return 0;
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

int runNamedTraining(int argc, const char* const* argv, const ClusterJob& job,
                     const std::function<void(const TrainingEvent&)>& heard,
                     const std::function<uint32_t()>& clock) {
  NamedTrainingOptions options;
  const int read = readTrainingOptions(argc, argv, options);
  if (read >= 0) return read;
  // The network first: a file that cannot be used says so before the data load.
  if (MaybeError error = checkNetworkFile(options.network, false)) return failed("train", *error);
  // A table: its rows by class, and validation and test tables of its columns (or "carve").
  TableData trainingTable;
  TableRows trainingRows;
  TableRows checkRows[2];
  std::optional<ArraySource> tableSource;
  if (!options.table.path.empty()) {
    Result<TableRows> rows = readTrainingTable(options.table, trainingTable);
    if (!rows) return failed("train", rows.error());
    trainingRows = std::move(*rows);
    ArraySource arrays;
    arrays.class1 = RowBlock{trainingRows.class1.data(), trainingRows.class1.size() / trainingRows.width,
                             trainingRows.width, nullptr, "class1"};
    arrays.class2 = RowBlock{trainingRows.class2.data(), trainingRows.class2.size() / trainingRows.width,
                             trainingRows.width, nullptr, "class2"};
    const std::string* checks[2] = {&options.validation, &options.test};
    CheckRows* into[2] = {&arrays.validation, &arrays.test};
    const char* names[2] = {"validation", "test"};
    for (int k = 0; k < 2; ++k) {
      if (checks[k]->empty()) continue;
      if (*checks[k] == "carve") {
        into[k]->kind = CheckRowsKind::carve;
        continue;
      }
      Result<TableRows> given = readCheckTable(*checks[k], options.table, trainingTable, trainingRows);
      if (!given) return failed("train", given.error());
      checkRows[k] = std::move(*given);
      into[k]->kind = CheckRowsKind::given;
      into[k]->rows = RowBlock{checkRows[k].all.data(), checkRows[k].labels.size(), checkRows[k].width,
                               checkRows[k].labels.data(), names[k]};
    }
    Result<Network> network = readNetworkFile(options.network);
    if (!network) return failed("train", network.error());
    arrays.network = std::move(*network);
    tableSource = std::move(arrays);
  }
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
  const std::function<uint32_t()> seconds = clock ? clock : std::function<uint32_t()>(calendarSeconds);
  request.firstSeed = shareSeconds(job, seconds());
  request.seedClock = seconds;  // a job of several ranks shares rank 0's (shareTraining)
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
  TrainingObserver observer = job.rank == 0 ? namedObserver(progress, options.checkpoint) : TrainingObserver();
  // Rank 0 reads the keys; a signal may reach any rank, and stops all after the same epoch.
  if (job.rank != 0) observer.stopRequested = [] { return pendingTerminatingSignal() != 0; };
  shareTraining(job, request, observer);
  // Once the epochs begin a signal waits for the epoch's end, where the
  // checkpoint is written (before, it ends the run as ever: nothing to keep yet).
  // With epochs left the run ends there, its checkpoint going on with them; at
  // the last epoch or later there is nothing to go on with, and the run
  // finishes (saves, reports) before it ends by the signal.
  struct {
    int32_t epoch = 0;
    bool epochsLeft = false;  // a stop came at an epoch's end before the last
    bool written = false;     // and its checkpoint was written
  } stop;
  observer.event = [told = observer.event, &heard, &stop, epochs = options.settings.epochs](const TrainingEvent& event) {
    if (std::holds_alternative<TrainingStarted>(event)) deferTerminatingSignals();
    if (const auto* e = std::get_if<EpochScored>(&event)) stop.epoch = e->epoch;
    if (std::holds_alternative<StopRequested>(event)) {
      stop.epochsLeft = epochs < 0 || stop.epoch < epochs;
      stop.written = false;
    }
    if (std::holds_alternative<CheckpointWritten>(event)) stop.written = stop.epochsLeft;
    if (heard) heard(event);
    if (told) told(event);
  };
  // Every rank ends alike: by the signal one of them noted (the highest, should two differ).
  int jobSignal = 0;
  bool abandoned = false;
  observer.abandon = [&job, &jobSignal, &abandoned, &stop] {
    jobSignal = shareHighest(job, pendingTerminatingSignal());
    abandoned = jobSignal != 0 && stop.epochsLeft;
    return abandoned;
  };
  TrainingSource source = ListSource{options.class1, options.class2, std::nullopt, std::nullopt, options.network};
  if (!options.table.path.empty()) {
    source = *tableSource;
  } else {
    ListSource& lists = std::get<ListSource>(source);
    if (!options.validation.empty()) lists.validationPath = options.validation;
    if (!options.test.empty()) lists.testPath = options.test;
  }
  const Result<TrainingResult> result = runTraining(request, source, FilesSink{options.network}, observer);
  if (!result) {
    if (job.rank == 0) failed("train", result.error());
    const int status = finishStandardOutput(1);
    ClusterJob leaving = job;
    leaveCluster(leaving);
    std::exit(status);
  }
  if (job.rank == 0) unlockWorkingFolder(folder);
  if (const int signal = jobSignal != 0 ? jobSignal : pendingTerminatingSignal(); signal != 0) {
    finishStandardOutput(0);
    const SignalEnd how = !abandoned     ? SignalEnd::runFinished
                          : stop.written ? SignalEnd::checkpointWritten
                                         : SignalEnd::checkpointNotWritten;
    if (job.rank == 0) std::fputs(stoppedBySignalText(signal, how, options.checkpoint).c_str(), stderr);
    ClusterJob leaving = job;
    leaveCluster(leaving);
    endByTerminatingSignal(signal);
  }
  return result->saved && !result->lostBest ? 0 : 1;
}

int runNamedClassification(int argc, const char* const* argv) {
  GivenOptions given;
  if (const int status = readGiven("classify", classifyOptionTexts(), argc, argv, given); status >= 0) return status;
  ClassificationOptions options;
  OptionReader read{"classify", given, ""};
  TableOptions table;
  readTableOptions(read, given, table, false);
  read.required("network");
  if (table.path.empty()) read.required("list");
  read.text("network", options.networkPath);
  read.text("list", options.listPath);
  read.decimal("threshold", options.TH);
  read.code("normalization", normalizationCodes, 5, options.normalization);
  if (!read.refusal.empty()) return refuse("classify", read.refusal);
  if (MaybeError error = checkNetworkFile(options.networkPath, true)) return failed("classify", *error);
  if (!table.path.empty()) return classifyTable(options, table);
  const Result<int> status = classifyWithOptions(options);
  if (!status) return failed("classify", status.error());
  return *status;
}
