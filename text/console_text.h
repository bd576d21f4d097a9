#pragma once
// The text room: every message the command line prints and Python shows, worded
// once. The console takes each text with its leading blanks and line breaks as
// the tool prints it; Python takes the same words as a sentence (sentenceOf: no
// leading blanks, no line break). A new message is a function here, its words
// written only in console_text.cpp (tests/tools/message_room_test.py fails on
// a message's words written anywhere else).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/class_statistics.h"
#include "platform/error.h"
#include "training/classification_run.h"
#include "training/events.h"

// The words of a console text before and after the value it names.
struct TextAround {
  std::string before;
  std::string after;
};

// Returns the words of SampleFileChanged around the file's path (for the bus
// error handler, which writes them without formatting).
TextAround sampleFileChangedText();

// Returns the words that name another rank of a job before the text of a
// failure it ended on ("rank %d of the job stopped: ").
std::string rankStoppedText(int32_t rank);

// Returns the text the tool ends with for error, with its leading blanks and its
// line break where it has them (some have none: the message is the last text).
std::string errorText(const Error& error);

// Returns one line (with its line break) that says why error happened where
// the tool's own text is terse: the file, the system's reason, the list line.
// Its own text as one line for an error that says it all. The named commands
// print it in place of errorText; modes t and r add it on standard error.
std::string reasonText(const Error& error);

// Returns the text of a training event (some end without a line break: the
// next event finishes the line).
std::string trainingEventText(const TrainingEvent& event);

// Returns the text of a classification event (mode "r" before its verdicts).
std::string classificationEventText(const ClassificationEvent& event);

// Returns mode "r"'s lines for one Sample: its folder's line when it lies in
// another folder than the Sample before (folder not nullptr), then its file
// name, output, decided class and, for a labelled Sample, "+" or "-".
std::string verdictText(const std::string* folder, const std::string& fileName, float output, int32_t decided,
                        int32_t label);

// Returns run mode's statistics lines, each only when its guard holds (no line
// at all when every tally is 0).
std::string statisticsLinesText(const ConfusionCounts& counts);

// Returns the usage text (no arguments) and the line for an unknown mode.
std::string usageText();
std::string unknownModeText();

// Returns the line for a standard output that could not be written (reason: an errno).
std::string writeErrorText(int reason);

// ---- Python ----------------------------------------------------------------

// Returns a console text as a sentence: without its leading blanks and line
// breaks and without its closing line break.
std::string sentenceOf(const std::string& consoleText);

// Returns the sentence of an error: its console text as a sentence, and for a
// network file without weights what such a file is.
std::string errorSentence(const Error& error);

// Returns the sentence Python warns with for an event the run goes on after
// (a narrower input layer, an unusable check set, a set not carved); none for
// any other event.
std::optional<std::string> warningSentence(const TrainingEvent& event);

// Returns the name of a set: "training", "validation" or "test" (the console's
// reports call the first "train").
const char* setName(SetKind kind);

// ---- The named commands ("vostek train", "vostek classify") ------------------

// One named option as --help shows it.
struct OptionText {
  std::string name;          // without the leading dashes: "epochs"
  std::string value;         // what the value is ("N", "FILE"); empty for a flag
  std::string help;          // one line
  std::string defaultValue;  // shown in --help; empty: none
};

// The options of each command, in the order --help lists them.
std::vector<OptionText> trainOptionTexts();
std::vector<OptionText> classifyOptionTexts();

// Returns "vostek COMMAND --help": its usage line, what it does, then one line per option with its default.
std::string commandHelpText(const std::string& command, const std::vector<OptionText>& options);
// Returns "vostek --help" and the line of "vostek --version".
std::string toolHelpText();
std::string versionText(const char* version);

// Why a command line is refused, for the option named (without dashes) or the
// argument; value and detail as each needs them: the value given, the lowest
// value, the names taken, what the value is.
enum class OptionFault {
  unexpected,      // an argument that is no option (name: the argument)
  unknown,         // no option of that name
  takesNoValue,    // a flag given a value
  needsValue,      // the last argument, without its value (value: what it is)
  required,        // not given
  notWholeNumber,  // value is not wholly an integer in range
  below,           // value below detail
  notNumber,       // value is not wholly a finite number
  noneOf,          // value is none of the names in detail (nor a code 0 ... highestCode)
  unknownName,     // value is not a name the option takes
  noChance,        // a chance of 1 in 0
};
std::string optionRefusalText(OptionFault fault, const std::string& name, const std::string& value = "",
                              const std::string& detail = "", int32_t highestCode = -1);
// Returns the line a refused command line ends with: "vostek COMMAND: REFUSAL (see vostek COMMAND --help)".
std::string commandRefusalText(const std::string& command, const std::string& refusal);
// Returns the line a named command fails with: "vostek COMMAND: REASON" (reason: reasonText's).
std::string commandFailureText(const std::string& command, const std::string& reason);

// The figures of a progress line; rate < 0 and secondsLeft < 0 are not shown.
struct ProgressFigures {
  int32_t epoch = 0;
  int32_t epochs = 0;  // in all; 0 or less: no end known
  float bestFitness = 0.0f;
  bool validated = false;  // a validation pass has been made
  float bestValidation = 0.0f;
  int32_t bestValidationEpoch = 0;
  double rate = -1.0;  // epochs per second
  int64_t secondsLeft = -1;
};
// Returns the name a table's row goes by in a classification: "row N".
std::string tableRowName(int64_t row);

// Returns the progress line, without its line break.
std::string progressLineText(const ProgressFigures& figures);
// Returns the line that says q stops a run on a terminal.
std::string stopHintText(const std::string& checkpoint);
// How a signal ended a named training run.
enum class SignalEnd {
  checkpointWritten,     // at an epoch's end, epochs left: the checkpoint goes on with them
  checkpointNotWritten,  // likewise, but the checkpoint could not be written
  runFinished,           // after the last epoch: the run saved and reported first
};
// Returns the line of a run a signal ended.
std::string stoppedBySignalText(int signal, SignalEnd how, const std::string& checkpoint);
